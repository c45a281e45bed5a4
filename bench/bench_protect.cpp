// The per-line cost of the log-line transform and the per-call cost of the backend envelope, on
// inputs shaped like the program's own log texts and request fields.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "core/app/config.h"
#include "core/app/install_settings.h"
#include "core/common/json.h"
#include "core/protect/envelope.h"
#include "core/protect/log_transform.h"

namespace {

using roomcore::Json;

void install_settings_once() {
    static const bool done = [] {
        roomcore::InstallSettings s;
        s.api_aes_key = "K34VFiiu0qar9xWICc9PPA==";
        s.api_aes_iv = "AAECAwQFBgcICQoLDA0ODw==";
        s.web_aes_key = "YD3rEBXKcb4rc67whX13gQ==";
        s.web_aes_iv = "8PHy8/T19vf4+fr7/P3+/w==";
        s.api_sign_salt = "ApiSalt#10";
        s.web_sign_salt = "WebSalt#0012";
        s.query_sign_salt = "UXVlcnlTYWx0IzEy";
        roomcore::set_install_settings(s);
        roomcore::config().reset(Json{{"is_enc_log", 1}, {"token", ""}});
        return true;
    }();
    (void)done;
}

// Typical log texts: short failure lines, a room message line and a long reply dump.
const std::vector<std::string>& log_texts() {
    static const std::vector<std::string> texts = {
        "登录失败：ConnectionError('HTTPSConnectionPool(host=127.0.0.1, port=443): Max retries')",
        "请求失败(502)：https://api.example.invalid/api_2.0/rl",
        R"(收到消息：{"cmd":501,"content":{"senderName":"小明同学","receiverName":"主播","chatMsg":"主播晚上好呀～今天唱什么歌"}})",
        std::string("账号信息解析失败(12345678)：") + std::string(1500, 'x'),
    };
    return texts;
}

void BM_EncLogPerLine(benchmark::State& state) {
    install_settings_once();
    const auto& text = log_texts()[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        benchmark::DoNotOptimize(roomcore::enc_log(text));
    }
    state.SetLabel(std::to_string(text.size()) + " bytes");
}
BENCHMARK(BM_EncLogPerLine)->DenseRange(0, 3);

// The floor of the transform of the long line: zlib alone at level 6 over the same number of
// bytes of transformed hex digits (what the transform hands to zlib), with a compressor that is
// reset, not made, per call.
void BM_ZlibFloor(benchmark::State& state) {
    const std::string& text = log_texts()[3];
    std::string mapped;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        static constexpr char kHex[] = "0123456789abcdef";
        const auto b = static_cast<unsigned char>(*it);
        mapped += kHex[b & 0xF];
        mapped += kHex[b >> 4];
    }
    mapped = roomcore::text_transform(mapped);
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    std::string out(deflateBound(&z, static_cast<uLong>(mapped.size())), '\0');
    for (auto _ : state) {
        deflateReset(&z);
        z.next_in = reinterpret_cast<Bytef*>(mapped.data());
        z.avail_in = static_cast<uInt>(mapped.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        benchmark::DoNotOptimize(deflate(&z, Z_FINISH));
    }
    deflateEnd(&z);
}
BENCHMARK(BM_ZlibFloor);

void BM_EncLogOff(benchmark::State& state) {
    install_settings_once();
    roomcore::config().set("/is_enc_log", 0);
    const auto& text = log_texts()[0];
    for (auto _ : state) {
        benchmark::DoNotOptimize(roomcore::enc_log(text));
    }
    roomcore::config().set("/is_enc_log", 1);
}
BENCHMARK(BM_EncLogOff);

// A room binding request and an AI-chat request.
void BM_LogEdPerCall(benchmark::State& state) {
    install_settings_once();
    Json fields;
    if (state.range(0) == 0) {
        fields = Json{{"rid", "1234567"}, {"token", std::string(32, 't')}, {"_", 0.8342619823147}};
    } else {
        fields = Json{{"uid", 7654321},
                      {"q", "主播今天唱的那首歌叫什么名字？能不能再唱一遍"},
                      {"nickname", "小明同学"},
                      {"token", std::string(32, 't')},
                      {"_", 0.1234567891234}};
    }
    for (auto _ : state) {
        Json copy = fields;
        benchmark::DoNotOptimize(roomcore::log_ed(copy));
    }
}
BENCHMARK(BM_LogEdPerCall)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
