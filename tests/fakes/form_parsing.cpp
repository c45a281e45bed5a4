/*
 * Helpers that turn an httplib request into a RecordedRequest. start_record copies the method,
 * path, headers and content type, and read_form_body then consumes the body through the content
 * reader. decode_form_text undoes form percent-encoding, and wait_until_listening polls until a
 * server loop runs.
 */
#include "tests/fakes/form_parsing.h"

#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace roomcore::test {

void wait_until_listening(const httplib::Server& server) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls once per millisecond until the 5 s deadline.
    while (!server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("a fake server did not start listening");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

RecordedRequest start_record(const httplib::Request& req) {
    RecordedRequest recorded;
    recorded.method = req.method;
    recorded.path = req.path;
    for (const auto& [name, value] : req.headers)
        recorded.headers[name] = value;
    recorded.content_type = req.get_header_value("Content-Type");
    return recorded;
}

std::string decode_form_text(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A '%' is decoded only when two hex digits follow; "%4" or "%zz" stay literal. For
        // example, "a%20b+c" becomes "a b c".
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

void read_form_body(const httplib::Request& req, const httplib::ContentReader& reader,
                    RecordedRequest& recorded) {
    if (req.is_multipart_form_data()) {
        // The header callback opens a new part, and the content callback appends to the newest
        // part.
        reader(
            [&](const httplib::MultipartFormData& header) {
                RecordedPart part;
                part.name = header.name;
                part.file_name = header.filename;
                part.content_type = header.content_type;
                recorded.parts.push_back(std::move(part));
                return true;
            },
            [&](const char* data, std::size_t length) {
                recorded.parts.back().content.append(data, length);
                return true;
            });
        for (const auto& part : recorded.parts) {
            // Parts without a file name also become fields, in arrival order.
            if (part.file_name.empty())
                recorded.fields.emplace_back(part.name, part.content);
        }
        return;
    }
    reader([&](const char* data, std::size_t length) {
        recorded.body.append(data, length);
        return true;
    });
    // rfind at position 0 tests for a prefix, so a content type with "; charset=..." still counts
    // as url-encoded.
    if (recorded.content_type.rfind("application/x-www-form-urlencoded", 0) != 0)
        return;
    std::size_t start = 0;
    // Splits on '&', decoding name and value separately. "a=1&&b" gives ("a","1"), ("",""),
    // ("b",""), and a trailing '&' adds one empty field. An empty body gives no fields.
    while (start <= recorded.body.size() && !recorded.body.empty()) {
        std::size_t end = recorded.body.find('&', start);
        if (end == std::string::npos)
            end = recorded.body.size();
        const std::string pair = recorded.body.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos) {
            recorded.fields.emplace_back(decode_form_text(pair), "");
        } else {
            recorded.fields.emplace_back(decode_form_text(pair.substr(0, equals)),
                                         decode_form_text(pair.substr(equals + 1)));
        }
        start = end + 1;
    }
}

}  // namespace roomcore::test
