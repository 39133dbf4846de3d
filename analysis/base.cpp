#include "analysis/base.h"

std::string KnowledgeBase::getParameterDescription(const std::string& /*query*/, int /*lang*/) {
    // The description table is not written yet.
    return "{}";
}
