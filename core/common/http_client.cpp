/*
 * Performs one HTTP exchange through libcurl's easy interface. perform() turns a Request into
 * options on a fresh handle, runs it, and returns a Response or raises a failure. A Transfer
 * record, shared with the header, body and progress callbacks, collects headers and body, enforces
 * the body bound and the read time-out, and records why a callback stopped the transfer. After
 * curl_easy_perform returns, perform() checks those recorded reasons before libcurl's code,
 * because a stop by a callback reaches libcurl only as a bare write or abort error. get() and
 * post_form() fill a Request and hand it to perform().
 */
#include "core/common/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "core/common/failure.h"
#include "core/common/trust_anchors.h"

namespace roomcore::http {

namespace {

// libcurl's global initialisation must precede the first handle and is not thread-safe, so
// call_once runs it exactly once per process, on the first perform().
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// State shared with the libcurl callbacks of one transfer.
struct Transfer {
    const Request* request = nullptr;
    Response* response = nullptr;
    CURL* handle = nullptr;
    // Set when on_chunk returns false; on_body then returns 0 so libcurl stops the transfer.
    bool aborted_by_callback = false;
    // The body's bytes so far and their bound (as handed over, after decoding).
    std::int64_t body_bytes = 0;
    std::int64_t max_body_bytes = 0;
    bool too_large = false;
    // An exception thrown by on_chunk is held here instead of crossing libcurl's C frames, and
    // perform() rethrows it after curl_easy_perform returns.
    std::exception_ptr callback_error;
    // Read time-out: the time since the connection was made or data last moved.
    bool connected = false;
    bool read_timed_out = false;
    curl_off_t last_downloaded = 0;
    curl_off_t last_uploaded = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_activity;
};

// Returning 1 makes libcurl abort the transfer. For example, with timeout_s 10, the counters are
// first recorded once a connect time is reported. If neither counter then changes for 10 seconds,
// read_timed_out is set and the transfer stops. Any change in either counter restarts the wait.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (!transfer->connected) {
        curl_off_t connect_us = 0;
        curl_easy_getinfo(transfer->handle, CURLINFO_CONNECT_TIME_T, &connect_us);
        // Until connected the connect time-out bounds the wait; past it the connection exists.
        const bool past_connect_bound =
            now - transfer->started >= std::chrono::seconds(transfer->request->timeout_s);
        if (connect_us == 0 && !past_connect_bound)
            return 0;
        // This branch falls through to record the counters, so the read time-out counts from the
        // moment the connection is seen.
        transfer->connected = true;
    } else if (downloaded == transfer->last_downloaded && uploaded == transfer->last_uploaded) {
        if (now - transfer->last_activity >= std::chrono::seconds(transfer->request->timeout_s)) {
            transfer->read_timed_out = true;
            return 1;
        }
        return 0;
    }
    transfer->last_downloaded = downloaded;
    transfer->last_uploaded = uploaded;
    transfer->last_activity = now;
    return 0;
}

// Bytes are counted before the bound is checked, so a chunk that crosses it is refused whole. With
// a bound of 100, after 80 bytes a 30-byte chunk makes 110, sets too_large, and returns 0, which
// libcurl treats as a write error.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer->body_bytes += static_cast<std::int64_t>(bytes);
    if (transfer->body_bytes > transfer->max_body_bytes) {
        transfer->too_large = true;
        return 0;
    }
    if (!transfer->request->on_chunk) {
        transfer->response->body.append(data, bytes);
        return bytes;
    }
    try {
        // -1 stands for an unknown length, both when libcurl reports none and when the query
        // fails.
        curl_off_t length = -1;
        if (curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) !=
            CURLE_OK) {
            length = -1;
        }
        if (!transfer->request->on_chunk(std::string_view(data, bytes),
                                         static_cast<std::int64_t>(length))) {
            transfer->aborted_by_callback = true;
            return 0;
        }
    } catch (...) {
        transfer->callback_error = std::current_exception();
        return 0;
    }
    return bytes;
}

// Names are lower-cased, leading blanks and the trailing CR/LF are stripped, and a repeated header
// keeps its last value. For example, "Content-Type:  text/html\r\n" is stored as "content-type"
// with the value "text/html". Lines without a colon, such as the blank line that ends the headers,
// are skipped.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    std::string line(data, bytes);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (after a redirect or an interim 100): forget the earlier headers.
        transfer->response->headers.clear();
        return bytes;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos)
        return bytes;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first);
    transfer->response->headers[name] = value;
    return bytes;
}

// libcurl's own error text, when it wrote one, replaces the generic message for the code. A
// time-out with no connect time recorded never reached the server, so it is reported as a connect
// time-out rather than a read time-out.
[[noreturn]] void raise_transfer_failure(CURLcode code, const char* error_buffer, CURL* handle) {
    std::string message = curl_easy_strerror(code);
    if (error_buffer[0] != '\0')
        message = error_buffer;
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: {
            curl_off_t connect_us = 0;
            curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connect_us);
            raise_failure(
                connect_us == 0 ? failure_kind::kConnectTimeout : failure_kind::kReadTimeout,
                message);
        }
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            raise_failure(failure_kind::kConnectionError, message);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
            raise_failure(failure_kind::kSSLError, message);
        default:
            raise_failure(failure_kind::kRequestError, message);
    }
}

// The authorities of the system's bundle followed by the added ones; empty when none was added,
// which leaves libcurl's own choice of authorities untouched.
std::string widened_authorities(CURL* handle) {
    const std::string added = tls::trust_anchors_pem();
    if (added.empty())
        return {};
    std::string bundle;
    char* system_file = nullptr;
    // CURLINFO_CAINFO gives the path of the bundle libcurl would use by default. When no path is
    // reported, or the file cannot be read, the result holds only the added authorities. The added
    // newline keeps the first added PEM block on a line of its own.
    if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &system_file) == CURLE_OK && system_file) {
        std::ifstream in(system_file, std::ios::binary);
        bundle.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!bundle.empty() && bundle.back() != '\n')
            bundle += '\n';
    }
    return bundle + added;
}

// Only the URL and the authority blob are set through this; the results of the other options are
// not checked.
void set_or_throw(CURLcode code, const char* what) {
    if (code != CURLE_OK) {
        raise_failure(failure_kind::kRequestError,
                      std::string(what) + ": " + curl_easy_strerror(code));
    }
}

}  // namespace

// The unreserved characters letters, digits, '-', '_', '.' and '~' pass through unchanged. Every
// other byte becomes %XX in upper-case hex, byte by byte, so a space becomes %20, not '+'. For
// example, "a b/é" in UTF-8 becomes "a%20b%2F%C3%A9".
std::string url_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

// Fields keep their order in the result. An empty list gives an empty string.
std::string encode_query(const Fields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty())
            out += '&';
        out += url_encode(name);
        out += '=';
        out += url_encode(value);
    }
    return out;
}

// An explicit total_timeout_ms always wins. A streamed download gets kStreamedTotalS. Any other
// request gets kTimeOutsPerExchange times timeout_s, raised to kLeastExchangeS when that is
// smaller. A result of zero or less leaves the exchange without an overall bound.
std::int64_t whole_exchange_bound_ms(const Request& request) {
    if (request.total_timeout_ms != kDefaultBound)
        return request.total_timeout_ms;
    if (request.on_chunk)
        return 1000ll * kStreamedTotalS;
    return 1000ll * std::max(kLeastExchangeS, kTimeOutsPerExchange * request.timeout_s);
}

Response perform(const Request& request) {
    global_init_once();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy)
        raise_failure(failure_kind::kRequestError, "cannot create a transfer handle");
    CURL* handle = easy.get();

    Response response;
    Transfer transfer;
    transfer.request = &request;
    transfer.response = &response;
    transfer.handle = handle;
    // Zero-filled so that an empty first byte tells raise_transfer_failure that libcurl wrote no
    // detail. It must live until curl_easy_perform has returned.
    char error_buffer[CURL_ERROR_SIZE] = {};

    set_or_throw(curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()), "url");
    // Keeps libcurl from using signals for its own time-outs, which would interfere with a
    // multi-threaded program.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");  // every decoding libcurl knows
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string authorities = widened_authorities(handle);
    if (!authorities.empty()) {
        // CURL_BLOB_COPY makes libcurl keep its own copy, so the local string need not outlive the
        // transfer. The const_cast is needed only because curl_blob's data pointer is not const.
        curl_blob blob{const_cast<char*>(authorities.data()), authorities.size(), CURL_BLOB_COPY};
        set_or_throw(curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob), "authorities");
    }
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    const bool streamed = static_cast<bool>(request.on_chunk);
    // An explicit bound wins; otherwise a streamed download is allowed kMostDownloadBytes and a
    // buffered answer kMostAnswerBytes.
    transfer.max_body_bytes = request.max_body_bytes != kDefaultBound ? request.max_body_bytes
                              : streamed                              ? kMostDownloadBytes
                                                                      : kMostAnswerBytes;
    const std::int64_t total_ms = whole_exchange_bound_ms(request);
    if (total_ms > 0)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(total_ms));
    // With timeout_s at zero or below there is neither a connect time-out nor a progress callback,
    // so there is no read time-out either.
    if (request.timeout_s > 0) {
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.timeout_s));
        // Each wait for data is bounded by the progress callback (called about once a second
        // while nothing moves).
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }
    if (request.follow_redirects) {
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
        // Redirects are followed only to http or https, so a Location header cannot switch the
        // transfer to another protocol.
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }

    std::unique_ptr<curl_slist, ListDeleter> header_list;
    for (const auto& [name, value] : request.headers) {
        // "Name;" sends a header with an empty value; "Name:" would remove it.
        std::string line = name;
        line += value.empty() ? ";" : ": ";
        line += value;
        // When the append fails, NULL comes back and the old list is left unchanged and still
        // owned by header_list.
        curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
        if (!grown)
            raise_failure(failure_kind::kRequestError, "cannot build the headers");
        (void)header_list.release();  // the grown list starts with it
        header_list.reset(grown);
    }
    if (!request.files.empty()) {
        // No "Expect: 100-continue" round trip before a large upload.
        curl_slist* grown = curl_slist_append(header_list.get(), "Expect:");
        if (grown) {
            (void)header_list.release();
            header_list.reset(grown);
        }
    }
    // libcurl does not copy the list, so header_list must stay alive until curl_easy_perform
    // returns, which it does as a local of this function.
    if (header_list)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());

    // Declared outside the branch because CURLOPT_POSTFIELDS does not copy the body, which must
    // therefore outlive the transfer.
    std::string form_body;
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    // Files are sent only with POST, as a multipart form in which the plain form fields come first
    // and then the files. curl_mime_data copies each value.
    if (request.method == "POST") {
        if (!request.files.empty()) {
            mime.reset(curl_mime_init(handle));
            for (const auto& [name, value] : request.form) {
                curl_mimepart* part = curl_mime_addpart(mime.get());
                curl_mime_name(part, name.c_str());
                curl_mime_data(part, value.data(), value.size());
            }
            for (const auto& file : request.files) {
                curl_mimepart* part = curl_mime_addpart(mime.get());
                curl_mime_name(part, file.field_name.c_str());
                curl_mime_data(part, file.content.data(), file.content.size());
                curl_mime_filename(part, file.file_name.c_str());
                if (!file.content_type.empty())
                    curl_mime_type(part, file.content_type.c_str());
            }
            curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
        } else {
            // raw_body is sent only when there are no form fields.
            form_body = request.form.empty() ? request.raw_body : encode_query(request.form);
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
            // Giving the size explicitly sends a body containing NUL bytes in full, instead of
            // letting libcurl measure it with strlen.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(form_body.size()));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, form_body.c_str());
        }
    } else if (request.method != "GET") {
        // Any other method is sent by name with no body attached.
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode code = curl_easy_perform(handle);
    // The reasons recorded by the callbacks are checked before libcurl's code, because each of
    // them also made curl_easy_perform fail with a write or abort error that would otherwise be
    // reported as a generic failure.
    if (transfer.callback_error)
        std::rethrow_exception(transfer.callback_error);
    if (transfer.read_timed_out) {
        raise_failure(failure_kind::kReadTimeout,
                      "Read timed out. (read timeout=" + std::to_string(request.timeout_s) + ")");
    }
    if (transfer.aborted_by_callback) {
        raise_failure(failure_kind::kRequestError, "download stopped by its receiver");
    }
    if (transfer.too_large) {
        raise_failure(failure_kind::kRequestError,
                      "answer larger than " + std::to_string(transfer.max_body_bytes) + " bytes");
    }
    if (code != CURLE_OK)
        raise_transfer_failure(code, error_buffer, handle);

    // An HTTP error status such as 404 is returned in the Response, not raised, since only
    // transport failures reach this point as errors.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    char* effective = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
        // After followed redirects, this is the URL of the last response, not the one requested.
        response.final_url = effective;
    }
    return response;
}

Response get(const std::string& url, const std::map<std::string, std::string>& headers,
             int timeout_s) {
    // Every other field keeps its Request default, so the method stays GET and the bounds are
    // derived from timeout_s.
    Request request;
    request.url = url;
    request.headers = headers;
    request.timeout_s = timeout_s;
    return perform(request);
}

Response post_form(const std::string& url, const Fields& form,
                   const std::map<std::string, std::string>& headers, int timeout_s) {
    Request request;
    request.method = "POST";
    request.url = url;
    request.form = form;
    request.headers = headers;
    request.timeout_s = timeout_s;
    return perform(request);
}

}  // namespace roomcore::http
