#pragma once
// Digests of many short texts in a row (the names a cache folder listing is
// matched against), each as Utilities::MD5Compute gives it, with one digest
// context for all of them instead of one per text.
#include <string>

namespace Utilities {

class MD5Many {
public:
    MD5Many();
    ~MD5Many();
    MD5Many(const MD5Many&) = delete;
    MD5Many& operator=(const MD5Many&) = delete;
    // The lower-case hexadecimal MD5 of the text up to a first zero byte.
    std::string compute(const std::string& text);

private:
    void* context_;
    void* digest_;
};

}  // namespace Utilities
