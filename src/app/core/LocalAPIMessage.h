#pragma once

#include "common/Json.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tessvane {

// One request as the local API's server read it. Bytes, not text: the
// router decides what they mean.
struct LocalAPIRequest {
    std::string method;  // as sent, case kept
    std::string path;    // the target before "?", not percent-decoded
    std::map<std::string, std::string> query;
    // Names lower-cased, values trimmed; a field sent more than once holds its
    // values in order, joined by ", ", as HTTP defines a repeated field.
    std::map<std::string, std::string> headers;
    std::string body;    // exactly Content-Length bytes
};

struct LocalAPIResponse {
    int status = 200;
    std::string body;

    // Compact JSON with sorted keys; "{}" when the value has no JSON form.
    static LocalAPIResponse json(int status, const Json& value);
    static LocalAPIResponse error(int status, std::string_view message);

    // "HTTP/1.1 200 OK"
    std::string statusLine() const;
    // The whole response as written: status line, the three fixed headers,
    // then the body.
    std::string serialized() const;
};

// The reason phrase of a status the API produces, "Unknown" for others.
std::string_view statusText(int status);

}  // namespace tessvane
