/*
 * Builds the local API's responses: every body is JSON, an error is an object with a single
 * "error" key, and serialized() joins the status line, fixed headers and body into one string
 * ready to write to the connection.
 */
#include "app/core/LocalAPIMessage.h"

namespace tessvane {

LocalAPIResponse LocalAPIResponse::json(int status, const Json& value) {
    LocalAPIResponse response;
    response.status = status;
    try {
        // A value the serializer throws on still yields a well-formed reply, keeping the status
        // with an empty object as body.
        response.body = toCompactSortedJson(value);
    } catch (const std::exception&) {
        response.body = "{}";
    }
    return response;
}

LocalAPIResponse LocalAPIResponse::error(int status, std::string_view message) {
    Json body = Json::object();
    body["error"] = std::string(message);
    return json(status, body);
}

std::string_view statusText(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        case 500: return "Internal Server Error";
        default: return "Unknown";
    }
}

std::string LocalAPIResponse::statusLine() const {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(statusText(status));
}

std::string LocalAPIResponse::serialized() const {
    std::string out = statusLine();
    out += "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: ";
    // Content-Length counts bytes of the body string, not characters: the "—" in an error text
    // adds three.
    out += std::to_string(body.size());
    out += "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

}  // namespace tessvane
