/*
 * Holds the settings record behind one recursive mutex: each read and each write takes it, and
 * each write leaves a ChangeMark that advances the generation before unlocking. view() compares
 * that generation with its cached copy and rebuilds the shared immutable record only after a
 * change, so readers between writes share one copy. The live client sits beside the record under
 * the same lock; swapping it releases the old one only after the lock is dropped. default_config
 * assembles the defaults tree from one helper per section.
 */
#include "core/app/config.h"
#include "core/app/run_state.h"

#include <utility>

namespace roomcore {

// Returns a copy, and a missing path gives JSON null, so a stored null and an absent key read
// alike.
Json Config::get(const std::string& pointer) const {
    std::lock_guard lock(mutex_);
    const Json::json_pointer ptr(pointer);
    if (!record_.contains(ptr))
        return nullptr;
    return record_.at(ptr);
}

void Config::set(const std::string& pointer, Json value) {
    std::lock_guard lock(mutex_);
    // The mark is declared after the lock, so it is destroyed first and the generation moves on
    // while the lock is still held; view() cannot pair the new generation with the old record.
    const ChangeMark mark{*this};
    // Writing through a pointer creates missing parent levels rather than failing as get() would.
    record_[Json::json_pointer(pointer)] = std::move(value);
}

void Config::replace(const std::string& key, Json value) {
    std::lock_guard lock(mutex_);
    const ChangeMark mark{*this};
    record_[key] = std::move(value);
}

void Config::reset(Json record) {
    // Declared outside the locked block so the replaced client is released after the lock is
    // dropped, not while holding it.
    std::shared_ptr<LiveConnection> old_client;
    {
        std::lock_guard lock(mutex_);
        const ChangeMark mark{*this};
        record_ = std::move(record);
        // A reset also drops the live client; set_ws must be called again afterwards.
        old_client = std::exchange(ws_, nullptr);
    }
}

Json Config::snapshot() const {
    std::lock_guard lock(mutex_);
    return record_;
}

Config::View Config::view() const {
    std::lock_guard lock(mutex_);
    // Relaxed is enough here because each writer bumps the generation under this same lock.
    const std::uint64_t current = generation_.load(std::memory_order_relaxed);
    // Copies only on the first call after a change: generation 1 is copied once, set() makes it 2,
    // the next call copies again, and later calls share that copy.
    if (!view_.record || view_.generation != current) {
        view_.record = std::make_shared<const Json>(record_);
        view_.generation = current;
    }
    // Hands out the shared pointer, so a caller holding an older View keeps its own record alive.
    return view_;
}

std::shared_ptr<LiveConnection> Config::ws() const {
    std::lock_guard lock(mutex_);
    return ws_;
}

void Config::set_ws(std::shared_ptr<LiveConnection> client) {
    // As in reset, the old client is released after unlocking; this swap is not a change of the
    // record, so the generation stays.
    std::shared_ptr<LiveConnection> old_client;
    {
        std::lock_guard lock(mutex_);
        old_client = std::exchange(ws_, std::move(client));
    }
}

Config& config() {
    // A function-local static, built once on the first call from any thread.
    static Config record;
    return record;
}

namespace {

Json sound_defaults(const std::string& api_host) {
    Json sound = Json::object();
    sound["path"] = "";
    sound["config_path"] = "";
    // Derived from the host: host "H" gives "H/api_2.0/dse".
    sound["download_api"] = api_host + "/api_2.0/dse";
    sound["output"] = "";
    sound["volume"] = 0.8;
    sound["hk"] = Json::object();
    sound["last_play_time"] = 0;
    return sound;
}

Json jp_defaults() {
    Json jp = Json::object();
    jp["path"] = "";
    jp["config_path"] = "";
    jp["cur_id"] = 0;
    jp["last_jp_time"] = 0;
    return jp;
}

Json general_defaults() {
    Json general = Json::object();
    general["auto_jp_interval"] = 2000;
    general["auto_jp_count"] = 6;
    general["auto_jp_min"] = 1000;
    general["remind_size"] = 2048;
    general["warn_size"] = 5120;
    general["is_update_jp"] = 1;
    general["mystery_guest_pub"] = 0;
    return general;
}

Json robot_defaults() {
    Json data = Json::object();
    data["ck"] = "";
    data["dn"] = "";
    data["et"] = 0;
    data["uid"] = 0;
    data["kid"] = 0;
    data["level"] = 0;
    data["nickname"] = "";
    data["avatar"] = "";
    Json robot = Json::object();
    robot["login"] = 0;
    robot["data"] = std::move(data);
    return robot;
}

Json bind_defaults() {
    Json data = Json::object();
    data["rid"] = 0;
    data["uid"] = 0;
    data["kid"] = 0;
    data["nickname"] = "";
    data["picUrl"] = "";
    Json bind = Json::object();
    bind["bind"] = 0;
    bind["data"] = std::move(data);
    return bind;
}

Json switch_defaults() {
    Json sw = Json::object();
    for (const char* key : {"reserve1", "reserve2", "reserve3", "reserve4", "reserve5"})
        sw[key] = 0;
    sw["welcome"] = 1;
    sw["welcome_at"] = 1;
    sw["welcome_level"] = 0;
    sw["welcome_interval"] = 3;
    sw["welcome_repeat_switch"] = 1;
    sw["welcome_random"] = 0;
    sw["thanks"] = 1;
    sw["thanks_at"] = 0;
    sw["thanks_level"] = 0;
    sw["thanks_coin"] = 0;
    sw["thanks_gift"] = 1;
    sw["thanks_random"] = 0;
    sw["no_thanks_gid_list"] =
        Json::array({1657, 1941, 1967, 2000, 2001, 2403, 2408, 2431, 2463, 2351, 2487});
    sw["auto_jp"] = 1;
    sw["auto_jp_coin"] = 2000;
    sw["auto_like"] = 1;
    sw["ai_chat"] = 0;
    sw["follow"] = 1;
    sw["reward"] = 1;
    sw["star_task"] = 1;
    sw["upgrade_star"] = 1;
    sw["upgrade_rich"] = 1;
    sw["guard"] = 1;
    sw["admin"] = 1;
    sw["seat"] = 1;
    sw["medal"] = 1;
    sw["pk"] = 1;
    sw["auto_msg"] = 0;
    sw["auto_msg_freq"] = 5;
    sw["auto_msg_random"] = 1;
    sw["tts"] = 0;
    sw["tts_type"] = 1;
    sw["tts_both"] = 0;
    sw["tts_coin"] = 1000;
    sw["tts_level"] = 11;
    sw["tts_admin"] = 1;
    sw["tts_guard"] = 1;
    sw["tts_bean"] = 1;
    sw["auto_msg_list"] = Json::array({
        Json::array({1, "天王盖地虎，主播是个小脑斧！宝塔镇河妖，可爱主播快来撩！"}),
        Json::array(
            {1,
             "欢迎来到本直播间，本房间内设空调，冬暖夏凉，主播多才多艺，喜欢的宝贝可以点点关注！"}),
        Json::array({0,
                     "万水千山总是情,刷点礼物行不行；山穷水尽疑无路,点点关注不迷路；山外青山楼外楼,"
                     "主播可爱又温柔."}),
        Json::array({1,
                     "研表究明，人看在字时，会自动字将排好，不信你读重一下段这话，会就发现全字都乱"
                     "是的[/猥琐笑]"}),
    });
    sw["speech_list"] =
        Json::array({"欢迎捧场、喝啥你讲！", "欢迎欢迎、久仰威名！", "列队欢迎、大哥英明！",
                     "阿尼哈撒哟~", "萨瓦迪卡、、", "大哥隆重登场，里边包厢欣赏！"});
    sw["thanks_list"] =
        Json::array({"大哥v5霸气帅", "大哥666666", "棒棒哒~~", "哎哟，不错喔", "么么哒~"});
    return sw;
}

}  // namespace

Json default_config(const std::string& pf, const std::string& api_host) {
    Json record = Json::object();
    record["v"] = "2.1.01";
    record["jv"] = "";
    record["jv1"] = "";
    record["id"] = 0;
    record["token"] = "";
    record["web_ls"] = "";
    record["server_time"] = 0;
    record["status"] = RunState::Stopped;
    record["stopping"] = 0;
    record["retry_num"] = 30;
    record["user_path"] = "";
    record["ch_path"] = "";
    record["ch_name"] = "xrq";
    record["is_enc_log"] = 1;
    record["is_open_insp"] = 0;
    record["rt_win_opacity"] = 1;
    record["ad_tts_cache"] = Json::object();
    record["pf"] = pf;
    record["ws"] = nullptr;  // the live client is kept beside the record: Config::ws()
    record["ws_pv"] = 20191231;
    record["api_host"] = api_host;
    record["sound"] = sound_defaults(api_host);
    record["jp"] = jp_defaults();
    record["general"] = general_defaults();
    record["robot"] = robot_defaults();
    record["bind"] = bind_defaults();
    record["switch"] = switch_defaults();
    return record;
}

}  // namespace roomcore
