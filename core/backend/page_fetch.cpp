/*
 * Fetches the main-page or real-time-page HTML. Both getters share fetch_page, which sends d, v
 * and _ through call() on endpoints that skip the generic decipher step, then deciphers "data"
 * itself. Any failure inside logs "加载异常-9999" and answers the -9999 fallback.
 */
#include "core/backend/page_fetch.h"

#include <fmt/format.h>

#include "core/app/config.h"
#include "core/backend/backend_call.h"
#include "core/common/py_value.h"
#include "core/common/utf8_text.h"
#include "core/protect/cipher.h"

namespace roomcore::backend {

namespace {

Json page_fallback(int error) {
    return Json{{"error", error}, {"msg", "网络异常，程序加载失败！"}, {"data", ""}};
}

Json fetch_page(const Endpoint& endpoint, int d) {
    return guarded<Json>(
        [&] {
            Json fields = Json::object();
            fields["d"] = d;
            fields["v"] = config().get("/v");
            fields["_"] = fresh_fraction();
            Json reply = call(endpoint, std::move(fields));
            // A non-zero "error" returns the reply untouched, with its "data" still as the backend
            // sent it.
            if (!py_equal(member(reply, "error"), Json(0)))
                return reply;
            const Json& data = member(reply, "data");
            if (is_empty_value(data)) {
                log_error("加载异常-9998");
                return page_fallback(-9998);
            }
            if (!data.is_string()) {
                raise_failure(failure_kind::kTypeError,
                              fmt::format("page data is a JSON {}, not a text", data.type_name()));
            }
            // The data is base64 text. Its decoded bytes are deciphered for
            // CipherPurpose::PageHtml and passed through checked_utf8 before they replace "data".
            const std::string cipher_bytes = base64_decode(data.get<std::string>());
            reply["data"] = checked_utf8(decipher(CipherPurpose::PageHtml, cipher_bytes));
            return reply;
        },
        [](const std::string& description) {
            return fmt::format("加载异常-9999：{}", description);
        },
        page_fallback(-9999));
}

}  // namespace

Json get_m(int d) {
    return fetch_page(endpoints::kMainPage, d);
}

Json get_rt(int d) {
    return fetch_page(endpoints::kRealtimePage, d);
}

}  // namespace roomcore::backend
