#pragma once
// A blocking HTTP client over libcurl: one easy handle per call, usable from any thread at once.
//
// Failures are exceptions of core/common/failure.h (kinds ConnectionError, ConnectTimeout,
// ReadTimeout, SSLError, RequestException); any status code, 404 and 500 included, is a response,
// never a failure: callers apply their own status rule. TLS peer and host verification are always
// on. Bodies are decoded from gzip/deflate when the server compresses them.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace roomcore::http {

using Fields = std::vector<std::pair<std::string, std::string>>;  // ordered name/value pairs

// One file part of a multipart body. The part carries no content type unless one is given.
struct FilePart {
    std::string field_name;    // the form field, e.g. "file"
    std::string file_name;     // the file name the part announces
    std::string content;       // every byte of the file
    std::string content_type;  // empty: no Content-Type line for the part
};

// A bound of a request that stands for its default (see Request).
inline constexpr std::int64_t kDefaultBound = -1;
// The default bounds: far above any answer of the backend or the platform, and any file the
// program downloads.
inline constexpr std::int64_t kMostAnswerBytes = 64ll << 20;
inline constexpr std::int64_t kMostDownloadBytes = 1ll << 30;
// The whole exchange of an answer held in memory: each wait for data may last nearly the
// time-out, so a slow but healthy answer takes a few of them; the bound is only a net for a peer
// that trickles.
inline constexpr int kTimeOutsPerExchange = 4;
inline constexpr int kLeastExchangeS = 30;
inline constexpr int kStreamedTotalS = 3600;

struct Request {
    std::string method = "GET";                  // "GET" or "POST"
    std::string url;                             // scheme, host, path and query
    std::map<std::string, std::string> headers;  // sent as given (e.g. process().base_headers)
    // POST bodies, at most one kind per request:
    //  - form fields alone: application/x-www-form-urlencoded, in this order;
    //  - files present: multipart/form-data with the form fields as text parts first (in order),
    //    then the files;
    //  - raw_body: sent as it is (set Content-Type in headers).
    Fields form;
    std::vector<FilePart> files;
    std::string raw_body;
    // Bounds the connection set-up and, separately, each wait for more reply data (a transfer
    // that receives nothing for this long fails with ReadTimeout). 0 = no bound.
    int timeout_s = 30;
    // Bounds the whole exchange, from the start to the last byte, so that a peer that sends a
    // byte now and then cannot hold the caller: past it the transfer fails with ReadTimeout (or
    // ConnectTimeout before a connection). kDefaultBound: kTimeOutsPerExchange times timeout_s
    // and at least kLeastExchangeS for an answer held in memory, kStreamedTotalS for a streamed
    // download; 0 = no bound. In milliseconds.
    std::int64_t total_timeout_ms = kDefaultBound;
    // The most bytes of body taken, counted as handed over (a compressed body after decoding);
    // more fails the transfer with RequestException. kDefaultBound: kMostAnswerBytes for an answer
    // held in memory, kMostDownloadBytes for a streamed download. A download whose size is known
    // passes that size.
    std::int64_t max_body_bytes = kDefaultBound;
    bool follow_redirects = false;  // at most 10 redirects when on
    // Streamed download: when set, the body is handed over piece by piece and Response::body stays
    // empty. `content_length` is the announced total (-1 when unknown). Returning false aborts the
    // transfer (RequestException); an exception thrown here is rethrown by perform().
    std::function<bool(std::string_view chunk, std::int64_t content_length)> on_chunk;
};

struct Response {
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case; the last value wins
    std::string final_url;                       // after redirects
};

// Performs one request; throws Failure on a transfer failure.
Response perform(const Request& request);

// The bound of the request's whole exchange in milliseconds, its default applied (0 = none).
std::int64_t whole_exchange_bound_ms(const Request& request);

// Shorthands.
Response get(const std::string& url, const std::map<std::string, std::string>& headers,
             int timeout_s);
Response post_form(const std::string& url, const Fields& form,
                   const std::map<std::string, std::string>& headers, int timeout_s);

// Percent-encoding of one query or form value (RFC 3986 unreserved characters stay).
std::string url_encode(std::string_view text);
// "a=1&b=2" from ordered pairs, each name and value encoded.
std::string encode_query(const Fields& fields);

}  // namespace roomcore::http
