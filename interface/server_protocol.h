#pragma once
// The text side of the server command protocol, free of any transfer: the
// request body, its redacted form for log lines, and the answer frame.
#include <string>
#include <vector>

namespace serverprotocol {

// "cmd=" + command, then "&" + each parameter as given (an empty one still
// adds its "&"), then "&ansvalidate=1".
std::string buildCommandBody(unsigned command, const std::vector<std::string>& params);

// The body as a log line may show it: the command number and the fixed
// validation flag stay, every other value (identifiers, keys, cipher text)
// becomes "***".
std::string redactBody(const std::string& body);

// Checks an answer frame. With dropLeadingBytes and an answer longer than 3
// bytes its first 3 bytes are dropped; what is kept ends at its first zero
// byte; when longer than 7 characters its first 7 are the declared length
// (read as strtol reads them) and the rest the payload, else the declared
// length is 0 and the whole kept text the payload. True, with the payload,
// when the declared length equals the payload's length.
bool decodeAnswer(const std::string& answer, bool dropLeadingBytes, std::string& payload);

}  // namespace serverprotocol
