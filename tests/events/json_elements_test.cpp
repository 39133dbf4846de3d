// Splitting a stored JSON array into its element texts.
#include "analysis/json_elements.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonElements, SplitTable) {
    struct Case {
        std::string text;
        bool ok;
        std::vector<std::string> elements;
    } cases[] = {
        {"[]", true, {}},
        {" [ \n ] ", true, {}},
        {R"( [ 1 , {"a":[1,2],"b":"}"} , "x,]" ] )", true, {"1", R"({"a":[1,2],"b":"}"})", R"("x,]")"}},
        {R"(["a\"],",2])", true, {R"("a\"],")", "2"}},
        {R"(["\\",3])", true, {R"("\\")", "3"}},
        {"[1 2]", true, {"1 2"}},  // elements are left to the parser
        {"[1,]", false, {}},
        {"[,1]", false, {}},
        {"[1]]", false, {}},
        {"[[1]", false, {}},
        {"[{]]", true, {"{]"}},  // balanced by count; the element parse rejects it
        {R"(["abc])", false, {}},
        {R"(["\])", false, {}},      // a backslash escaping the closing bracket's place
        {R"([1,"a\])", false, {}},  // ... after a good element, which must not come out alone
        {"[1] x", false, {}},
        {"{}", false, {}},
        {"null", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string_view> elements;
        EXPECT_EQ(jsonelements::splitArray(c.text, elements), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::vector<std::string>(elements.begin(), elements.end()), c.elements);
        }
    }
}

}  // namespace
