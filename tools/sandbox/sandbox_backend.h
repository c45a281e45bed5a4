#pragma once
// The backend of the sandbox, on a FakeBackend: a sign-in with any non-empty account and password
// succeeds, the calls of a signed-in user need the token of a sign-in of this run, a bound room is
// kept, one bot account is stored (the one the fake platform tells about: a web login replaces it,
// a sign-out removes it), a changed bot setting is kept (and served from then on), all of it
// across runs with the same file, and every other call the program makes answers success.
// Every refusal is counted and told on the standard output, so a run (or a test) sees at once
// when the program was turned away.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/common/json.h"
#include "tests/fakes/fake_backend.h"
#include "tools/sandbox/bot_settings_store.h"
#include "tools/sandbox/capture_folder_listing.h"

namespace sandbox {

class SandboxBackend {
public:
    // Answer of a call that needs a signed-in user, made without a token of this run.
    static constexpr const char* kNotSignedIn = "请先登录";
    // The host of the sandbox's room and the platform id of its bot account.
    static constexpr std::int64_t kHostUid = 20002;
    static constexpr std::int64_t kBotKid = 123;
    // The AI answer to every chat.
    static constexpr const char* kAiAnswer = "我在呢，欢迎来玩";

    // Serves `page_html` as the main page and the two other pages; the web-data page's address
    // replaces "@SANDBOX_WEB_DATA_URL@" in the main page, and the address of the capture folder
    // listing (capture_folder_listing.h) "@SANDBOX_FOLDER_LISTING_URL@". The bot settings, the
    // bound room and the bot account are kept in `settings_file` across runs (empty: in memory
    // only). Install the settings first: the backend becomes the api_host of the process.
    SandboxBackend(std::string page_html, const std::string& realtime_html,
                   const std::string& web_data_html, const std::string& settings_file = {});

    roomcore::test::FakeBackend& fake() { return backend_; }
    std::string base_url() const { return backend_.base_url(); }

    // The room bound last (0: none).
    std::int64_t room_id() const;
    // The bot account's record ({"uid", "nickname", ...}): the stored one, or while none is
    // stored the one that a web login through the fake platform stores again. The simulated
    // room's viewers talk to it.
    roomcore::Json bot_account() const;
    // How many calls were refused (a sign-in without account or password, a call without a
    // token of this run, a room number that is not digits only or not positive, a setting change
    // without a key, a change that cannot be kept).
    int refusals() const { return refusals_.load(); }

private:
    using Handler =
        std::function<roomcore::test::ScriptedReply(const roomcore::test::RecordedRequest&)>;

    // `path` answers through `handler` only for a token that a sign-in of this run gave out.
    void signed_in(const char* path, Handler handler);
    // The refusal `msg` of `path`, counted and told.
    roomcore::test::ScriptedReply refuse(const std::string& path, const std::string& msg);
    void serve_audio();
    void serve_bot_account();
    // Stores `account` (null: none) and answers success, or refuses `path` when it cannot be kept.
    roomcore::test::ScriptedReply keep_account(const std::string& path, roomcore::Json account);

    roomcore::test::FakeBackend backend_;
    CaptureFolderListing folder_listing_;
    mutable std::mutex mutex_;
    std::set<std::string> tokens_;
    roomcore::Json general_;
    roomcore::Json default_account_;
    std::unique_ptr<BotSettingsStore> settings_;
    std::atomic<int> refusals_{0};
};

}  // namespace sandbox
