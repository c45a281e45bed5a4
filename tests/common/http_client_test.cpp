// The blocking HTTP client against a loopback server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/common/failure.h"
#include "core/common/http_client.h"
#include "tests/fakes/form_parsing.h"

namespace roomcore::test {
namespace {

// Runs a real HTTP server on a loopback port in a background thread for each test, with one route
// per behaviour the client must handle; the tests call the client from the test thread and read
// back what the server saw through `last_parts_` or the response.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A limit of one request per connection makes the server close each connection after
        // answering it.
        server_.set_keep_alive_max_count(1);
        server_.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Seen-Agent", req.get_header_value("User-Agent"));
            res.set_content("q=" + req.get_param_value("q"), "text/plain");
        });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("nothing here", "text/plain");
        });
        server_.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
        });
        // This overload hands the body over as a stream through `reader`. The recorded parts are
        // stored before "ok" is sent, so the test sees them once `perform` has returned.
        server_.Post("/multipart", [this](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
            RecordedRequest recorded = start_record(req);
            read_form_body(req, reader, recorded);
            last_parts_ = recorded.parts;
            res.set_content("ok", "text/plain");
        });
        server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(3 * 1024 * 1024, 'b'), "application/octet-stream");
        });
        server_.Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(20000, 't'), "text/plain");  // compressed when asked
        });
        server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/echo?q=after");
        });
        // Holds the answer for up to 3 s, longer than the 1 s time-out the failure-kinds test
        // uses. `TearDown` wakes it early through `stopping_`, so no handler is still waiting when
        // the server is stopped.
        server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            stopped_.wait_for(lock, std::chrono::milliseconds(3000), [this] { return stopping_; });
            res.set_content("late", "text/plain");
        });
        // One byte a second: never silent for two, done after two minutes.
        server_.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
            // The counter is held through a shared pointer because the provider lambda is kept and
            // called again after this handler returns; a local int would be gone by then.
            auto sent = std::make_shared<int>(0);
            res.set_chunked_content_provider("application/octet-stream",
                                             [this, sent](std::size_t, httplib::DataSink& sink) {
                                                 // Returning false aborts the stream when the test is
                                                 // ending, so the server's stop is not held up for
                                                 // the rest of the two minutes.
                                                 if (quiet_for(std::chrono::milliseconds(1000)))
                                                     return false;
                                                 sink.write("t", 1);
                                                 if (++*sent == 120)
                                                     sink.done();
                                                 return true;
                                             });
        });
        // Silent for 1.3 s, the first half, silent for 1.3 s again, the second half.
        server_.Get("/pauses", [this](const httplib::Request&, httplib::Response& res) {
            // This first wait comes before any header is sent, so the client waits 1.3 s for the
            // start of the answer, then 1.3 s again between the halves; neither wait reaches a 2 s
            // time-out.
            if (quiet_for(std::chrono::milliseconds(1300)))
                return;
            auto halves_sent = std::make_shared<int>(0);
            res.set_chunked_content_provider(
                "application/octet-stream",  // not compressed, so the first half goes at once
                [this, halves_sent](std::size_t, httplib::DataSink& sink) {
                    // The first call writes the first half at once. The second call waits, writes
                    // the rest and ends the body. Each call returns true to be called again until
                    // `done`.
                    if (*halves_sent == 0) {
                        sink.write("first half, ", 12);
                    } else {
                        if (quiet_for(std::chrono::milliseconds(1300)))
                            return false;
                        sink.write("second half", 11);
                        sink.done();
                    }
                    ++*halves_sent;
                    return true;
                });
        });
        // One byte more than the bound of an answer held in memory.
        server_.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
            // The provider is called repeatedly with the length still owed, and it writes at most
            // 64 KiB per call. The offset is not needed because every byte is the same.
            res.set_content_provider(
                http::kMostAnswerBytes + 1, "application/octet-stream",
                [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    static const std::string block(64 * 1024, 'h');
                    sink.write(block.data(), std::min(length, block.size()));
                    (void)offset;
                    return true;
                });
        });
        // A small compressed body that expands to twice that bound.
        server_.Get("/bomb", [](const httplib::Request&, httplib::Response& res) {
            // The header is set by hand on a body that is already gzip data, so the client has to
            // decode it and meets the expanded size only while decoding.
            res.set_header("Content-Encoding", "gzip");
            res.set_content(gzip_of_zeros(2 * http::kMostAnswerBytes), "application/octet-stream");
        });
        // Binding first fixes `port_` before the listening thread starts, so `url()` is valid as
        // soon as `SetUp` returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        wait_until_listening(server_);
    }
    void TearDown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stopped_.notify_all();
        server_.stop();
        thread_.join();
    }
    // Waits `duration` unless the test ends first; true when it ended.
    bool quiet_for(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex_);
        // The predicate result is returned, so the caller gets true only when teardown set
        // `stopping_`, and false when the full duration passed.
        return stopped_.wait_for(lock, duration, [this] { return stopping_; });
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Builds a gzip stream of `size` zero bytes once and keeps it in `made`; later calls return
    // the stored result.
    static std::string gzip_of_zeros(std::int64_t size) {
        static std::string made;
        if (!made.empty())
            return made;
        z_stream stream{};
        // Level 9, and windowBits 15 plus 16, which in zlib selects a gzip wrapper rather than a
        // raw zlib stream.
        deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
        std::string zeros(1 << 20, '\0');
        std::string out(1 << 16, '\0');
        // Feeds the zeros 1 MiB at a time. For example, with 3 MiB `left` goes 2 MiB, 1 MiB, 0,
        // and only the third piece is deflated with `Z_FINISH`, which writes the gzip trailer.
        for (std::int64_t left = size; left > 0;) {
            const std::int64_t now = std::min<std::int64_t>(left, zeros.size());
            left -= now;
            stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
            stream.avail_in = static_cast<uInt>(now);
            // Drains the output 64 KiB at a time. A full output buffer means deflate may have more
            // to emit, so the loop repeats until it leaves space over.
            do {
                stream.next_out = reinterpret_cast<Bytef*>(out.data());
                stream.avail_out = static_cast<uInt>(out.size());
                deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
                made.append(out.data(), out.size() - stream.avail_out);
            } while (stream.avail_out == 0);
        }
        deflateEnd(&stream);
        return made;
    }
    // Catches only `Failure`; any other exception thrown by `action` passes through to the test.
    // An action that returns normally yields "no failure".
    static std::string kind_of_failure(const std::function<void()>& action) {
        try {
            action();
        } catch (const Failure& failure) {
            return failure.kind();
        }
        return "no failure";
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    // Written on the server thread by the `/multipart` handler and read by the test after the
    // request has completed.
    std::vector<RecordedPart> last_parts_;
};

TEST_F(HttpClientTest, GetSendsHeadersAndReadsStatusBodyAndHeaders) {
    const http::Response response =
        http::get(url("/echo?q=") + http::url_encode("a b&c=主"), {{"User-Agent", "Agent/1"}}, 5);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "q=a b&c=主");
    // The server sent "X-Seen-Agent", yet it is looked up in lower case, so the response's header
    // names are held in lower case.
    EXPECT_EQ(response.headers.at("x-seen-agent"), "Agent/1");
    EXPECT_EQ(response.final_url, url("/echo?q=a%20b%26c%3D%E4%B8%BB"));
}

TEST_F(HttpClientTest, AnyStatusIsAResponseNotAFailure) {
    const http::Response response = http::get(url("/missing"), {}, 5);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "nothing here");
}

TEST_F(HttpClientTest, PostsAFormInItsOrderWithStandardEncoding) {
    const http::Response response = http::post_form(
        url("/form"), {{"d", "a+b/c=="}, {"s", "x y"}, {"w", ""}, {"t", "中"}}, {}, 5);
    EXPECT_EQ(response.body,
              "application/x-www-form-urlencoded|d=a%2Bb%2Fc%3D%3D&s=x%20y&w=&t=%E4%B8%AD");
}

TEST_F(HttpClientTest, PostsMultipartTextPartsFirstThenFiles) {
    http::Request request;
    request.method = "POST";
    request.url = url("/multipart");
    request.form = {{"d", "dd"}, {"s", "ss"}};
    // The explicit length 8 keeps the NUL byte, which the string literal would otherwise end at.
    // The CRLF and "--x" look like the start of a multipart boundary, yet the content has to come
    // back unchanged.
    request.files.push_back({"file", "1700000000", std::string("a\0b\r\n--x", 8), ""});
    request.timeout_s = 5;
    EXPECT_EQ(http::perform(request).body, "ok");
    ASSERT_EQ(last_parts_.size(), 3u);
    EXPECT_EQ(last_parts_[0].name, "d");
    EXPECT_EQ(last_parts_[0].content, "dd");
    EXPECT_EQ(last_parts_[1].name, "s");
    EXPECT_EQ(last_parts_[2].name, "file");
    EXPECT_EQ(last_parts_[2].file_name, "1700000000");
    EXPECT_EQ(last_parts_[2].content, std::string("a\0b\r\n--x", 8));
    EXPECT_EQ(last_parts_[2].content_type, "");
}

TEST_F(HttpClientTest, StreamsADownloadThroughTheChunkCallback) {
    http::Request request;
    request.url = url("/big");
    std::string received;
    std::int64_t announced = 0;
    int chunks = 0;
    // `length` receives the announced total body size, here 3 MiB. It is the same on every call,
    // so the last value checked is enough.
    request.on_chunk = [&](std::string_view chunk, std::int64_t length) {
        received.append(chunk);
        announced = length;
        ++chunks;
        return true;
    };
    const http::Response response = http::perform(request);
    // When `on_chunk` is set, the bytes go to the callback and `body` stays empty.
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(received, std::string(3 * 1024 * 1024, 'b'));
    EXPECT_EQ(announced, 3 * 1024 * 1024);
    EXPECT_GT(chunks, 1);
}

TEST_F(HttpClientTest, AReceiverCanStopADownload) {
    http::Request request;
    request.url = url("/big");
    request.on_chunk = [](std::string_view, std::int64_t) { return false; };
    EXPECT_EQ(kind_of_failure([&] { http::perform(request); }), "RequestException");

    // An exception thrown by the receiver reaches the caller as it is and is not turned into a
    // `Failure`.
    request.on_chunk = [](std::string_view, std::int64_t) -> bool {
        throw std::runtime_error("disk full");
    };
    EXPECT_THROW(http::perform(request), std::runtime_error);
}

TEST_F(HttpClientTest, DecodesACompressedBody) {
    const http::Response response = http::get(url("/text"), {}, 5);
    // The server picks the encoding from the ones the client offers (gzip, br, ...).
    EXPECT_THAT(response.headers.at("content-encoding"), ::testing::AnyOf("gzip", "br", "deflate"));
    EXPECT_EQ(response.body, std::string(20000, 't'));
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyWhenAsked) {
    // Without `follow_redirects` the 302 itself is the response.
    EXPECT_EQ(http::get(url("/moved"), {}, 5).status, 302);

    http::Request request;
    request.url = url("/moved");
    request.follow_redirects = true;
    const http::Response response = http::perform(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "q=after");
    EXPECT_EQ(response.final_url, url("/echo?q=after"));
}

TEST_F(HttpClientTest, NamesTheFailureKinds) {
    EXPECT_EQ(kind_of_failure([&] { http::get(url("/slow"), {}, 1); }), "ReadTimeout");
    // Port 1 on loopback is expected to refuse the connection. An ftp URL fails before any
    // connection, as a `RequestException`.
    EXPECT_EQ(kind_of_failure([] { http::get("http://127.0.0.1:1/", {}, 5); }), "ConnectionError");
    EXPECT_EQ(kind_of_failure([] { http::get("ftp://127.0.0.1/", {}, 5); }), "RequestException");
}

// The time-out bounds the connection set-up and each wait for data, not the whole answer: an
// answer that waits 1.3 s twice under a 2 s time-out (the AI chat's) is taken.
TEST_F(HttpClientTest, AnAnswerWhoseEveryWaitIsWithinTheTimeOutIsTaken) {
    const http::Response response = http::get(url("/pauses"), {}, 2);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "first half, second half");
}

// A peer that sends a byte a second is never silent for the 2 s time-out; the bound of the whole
// exchange ends it all the same, as a read time-out. Set on the request, so that this takes
// seconds; the default bounds are pinned below.
TEST_F(HttpClientTest, APeerThatTricklesEndsAtTheBoundOfTheWholeExchange) {
    http::Request request;
    request.url = url("/trickle");
    request.timeout_s = 2;
    // The whole exchange is bounded at 4 s, while no single wait reaches the 2 s time-out because
    // a byte arrives every second.
    request.total_timeout_ms = 4000;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(kind_of_failure([&] { http::perform(request); }), "ReadTimeout");
    const auto took = std::chrono::steady_clock::now() - started;
    // Not at a wait's time-out, and long before the answer's end.
    EXPECT_GE(took, std::chrono::milliseconds(3500));
    EXPECT_LT(took, std::chrono::seconds(20));
}

// The whole exchange's bound, when the caller sets none: several time-outs and at least 30 s for
// an answer held in memory, an hour for a streamed download. A bound the caller sets stands.
TEST(WholeExchangeBound, IsANetFarAboveTheTimeOut) {
    struct Case {
        int timeout_s;
        bool streamed;
        std::int64_t total_timeout_ms;
        std::int64_t bound_ms;
    };
    // The default cases fit four time-outs with a 30 s floor: 2 s gives 4 × 2 = 8 s, raised to 30
    // s, while 10 s gives 40 s. A value the caller sets, 0 included, is returned unchanged.
    const Case cases[] = {
        {2, false, http::kDefaultBound, 30000},   // the AI chat
        {10, false, http::kDefaultBound, 40000},  // the version check
        {30, false, http::kDefaultBound, 120000},
        {60, false, http::kDefaultBound, 240000},
        {60, true, http::kDefaultBound, 3600000},  // the updater's download
        {2, false, 5000, 5000},
        {30, true, 0, 0},
    };
    for (const Case& c : cases) {
        http::Request request;
        request.timeout_s = c.timeout_s;
        if (c.streamed)
            request.on_chunk = [](std::string_view, std::int64_t) { return true; };
        request.total_timeout_ms = c.total_timeout_ms;
        EXPECT_EQ(http::whole_exchange_bound_ms(request), c.bound_ms)
            << c.timeout_s << " s, " << (c.streamed ? "streamed" : "held") << ", set "
            << c.total_timeout_ms;
    }
}

// Answers held in memory are bounded, also when a small body expands when decoded.
TEST_F(HttpClientTest, AnAnswerPastItsBoundFailsAlsoWhenItExpandsOnDecoding) {
    for (const char* path : {"/huge", "/bomb"}) {
        SCOPED_TRACE(path);
        try {
            // The 30 s time-out leaves room for the size bound, not the clock, to end both
            // answers.
            const auto response = http::get(url(path), {}, 30);
            ADD_FAILURE() << response.body.size() << " bytes taken";
        } catch (const Failure& failure) {
            EXPECT_EQ(describe_failure(failure),
                      "RequestException('answer larger than 67108864 bytes')");
        }
    }
}

// A download whose size is known takes no byte more.
TEST_F(HttpClientTest, ADownloadOfAKnownSizeTakesNoMoreThanThatSize) {
    http::Request request;
    request.url = url("/big");
    std::int64_t received = 0;
    request.on_chunk = [&](std::string_view chunk, std::int64_t) {
        received += static_cast<std::int64_t>(chunk.size());
        return true;
    };
    // One byte less than the body. `received` stays within the bound, so the client stops before
    // passing on the byte that would exceed it, rather than after.
    request.max_body_bytes = 3 * 1024 * 1024 - 1;
    EXPECT_EQ(kind_of_failure([&] { http::perform(request); }), "RequestException");
    EXPECT_LE(received, request.max_body_bytes);
    request.max_body_bytes = 3 * 1024 * 1024;
    received = 0;
    EXPECT_EQ(http::perform(request).status, 200);
    EXPECT_EQ(received, 3 * 1024 * 1024);
}

TEST(FailureDescription, NamesTheKindAndQuotesTheMessage) {
    EXPECT_EQ(describe_failure(Failure("ConnectionError", "refused")),
              "ConnectionError('refused')");
    // A quote inside the message is escaped with a backslash so the quoted text stays unbroken.
    EXPECT_EQ(describe_failure(Failure("KeyError", "it's")), R"(KeyError('it\'s'))");
    EXPECT_EQ(describe_failure(std::runtime_error("boom")), "Exception('boom')");
    // Standard exception types are named by their kind: `runtime_error` is written as Exception
    // and `invalid_argument` as ValueError.
    EXPECT_EQ(describe_failure(std::invalid_argument("x")), "ValueError('x')");
    try {
        const auto value = nlohmann::json::parse("{");
        ADD_FAILURE() << value.dump();
    } catch (const std::exception& error) {
        EXPECT_THAT(describe_failure(error), ::testing::StartsWith("JSONDecodeError('"));
    }
}

}  // namespace
}  // namespace roomcore::test
