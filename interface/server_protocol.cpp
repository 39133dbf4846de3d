/*
 * Builds and checks the server command texts with no transfer involved: a body of "&"-joined
 * fields, its masked copy for log lines, and the length-framed answer.
 */
#include "interface/server_protocol.h"

#include <cstdlib>
#include <cstring>

namespace serverprotocol {

// Command 7504 with {"id=ab"} gives "cmd=7504&id=ab&ansvalidate=1".
std::string buildCommandBody(unsigned command, const std::vector<std::string>& params) {
    std::string body = "cmd=" + std::to_string(command);
    for (const std::string& param : params) {
        body += '&';
        body += param;
    }
    body += "&ansvalidate=1";
    return body;
}

// Splits at every "&" and keeps empty fields, "cmd=" fields and the validation flag; other fields
// keep only their name: "cmd=7501&id=ab&x" becomes "cmd=7501&id=***&***".
std::string redactBody(const std::string& body) {
    std::string out;
    out.reserve(body.size() < 64 ? body.size() : 64);
    std::size_t start = 0;
    for (bool first = true;; first = false) {
        const std::size_t end = body.find('&', start);
        const std::string field = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!first) out += '&';
        const std::size_t eq = field.find('=');
        if (field.empty() || field.compare(0, 4, "cmd=") == 0 || field == "ansvalidate=1")
            out += field;
        else if (eq == std::string::npos)
            out += "***";
        else
            out += field.substr(0, eq + 1) + "***";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// For "0000003abc" without dropping, the declared length is 3 and the payload "abc", so the result
// is true; a kept text of 7 or fewer characters is true only when it is empty.
bool decodeAnswer(const std::string& answer, bool dropLeadingBytes, std::string& payload) {
    std::size_t from = (dropLeadingBytes && answer.size() > 3) ? 3 : 0;
    std::size_t zero = answer.find('\0', from);
    const std::string kept = answer.substr(from, zero == std::string::npos ? std::string::npos : zero - from);
    long declared = 0;
    if (kept.size() > 7) {
        char field[8];
        std::memcpy(field, kept.data(), 7);
        field[7] = '\0';
        declared = std::strtol(field, nullptr, 10);
        payload = kept.substr(7);
    } else {
        payload = kept;
    }
    return declared >= 0 && static_cast<unsigned long>(declared) == payload.size();
}

}  // namespace serverprotocol
