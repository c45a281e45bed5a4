#pragma once
// The items of a room connection's history queue: one record per chat message to store, and the
// end marker ({"close": true}) that the connection's close puts last so that its writer ends.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/common/bounded_queue.h"
#include "core/common/json.h"
#include "core/common/py_value.h"

namespace roomcore {

// The seven values of a chat message, kept as the chat frame carried them (numbers or texts),
// without conversion. A value is a small cell: null, truth value, integer, fraction or text, the
// texts of a record together in one buffer. A list or a map (which a frame may carry where a number
// or a text is expected) is kept as its Json copy.
class ChatRecord {
public:
    enum Field : std::uint8_t {
        Ts,          // envelope "time", Unix seconds
        Rid,         // envelope "roomid"
        SenderUid,   // body "senderid"
        SenderName,  // body "sendername"
        ToUid,       // body "receiverid"
        ToName,      // body "receivername"
        Chat,        // body "chatmsg"
    };
    static constexpr std::size_t kFieldCount = 7;

    ChatRecord() = default;  // every value null
    // A record of copies of the given values, in field order.
    ChatRecord(const Json& ts, const Json& rid, const Json& sender_uid, const Json& sender_name,
               const Json& to_uid, const Json& to_name, const Json& chat);
    ChatRecord(const ChatRecord& other);
    ChatRecord& operator=(const ChatRecord& other);
    ChatRecord(ChatRecord&&) noexcept = default;
    ChatRecord& operator=(ChatRecord&&) noexcept = default;

    // Room for `bytes` of text in all, before the texts are set.
    void reserve_text(std::size_t bytes) { texts_.reserve(bytes); }
    // Each field is set once; a field set again keeps its earlier text's bytes, unused.
    void set_null(Field f) { kinds_[f] = Kind::Null; }
    void set_bool(Field f, bool v) {
        kinds_[f] = Kind::Bool;
        slots_[f].b = v;
    }
    void set_int(Field f, std::int64_t v) {
        kinds_[f] = Kind::Int;
        slots_[f].i = v;
    }
    void set_uint(Field f, std::uint64_t v) {
        kinds_[f] = Kind::UInt;
        slots_[f].u = v;
    }
    void set_float(Field f, double v) {
        kinds_[f] = Kind::Float;
        slots_[f].f = v;
    }
    void set_text(Field f, std::string_view v) {
        if (v.size() > kMostTextBytes - texts_.size()) {
            set_other(f, Json(std::string(v)));
            return;
        }
        kinds_[f] = Kind::Text;
        slots_[f].text = {static_cast<std::uint32_t>(texts_.size()),
                          static_cast<std::uint32_t>(v.size())};
        texts_.append(v);
    }
    void set(Field f, const Json& v);  // any value; lists and maps are copied as they are

    // The value's view (texts point into this record; a list or map into its Json copy).
    PyValue py(Field f) const;
    // The value as a Json value, as the frame's value reads when copied into one.
    Json json(Field f) const;
    // Whether any value is a list, a map or another value kept as its Json copy.
    bool has_json_values() const { return others_ != nullptr; }
    // The memory the record holds besides its own object: its texts and Json copies.
    std::size_t heap_bytes() const;

    friend bool operator==(const ChatRecord& a, const ChatRecord& b);

private:
    enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, Text, Other };
    union Slot {
        bool b;
        std::int64_t i;
        std::uint64_t u;
        double f;
        struct {
            std::uint32_t at;  // offset into texts_
            std::uint32_t size;
        } text;
        std::size_t other;  // index into *others_
    };
    static constexpr std::size_t kMostTextBytes = 0xFFFFFFFFu;

    void set_other(Field f, Json v);

    std::array<Slot, kFieldCount> slots_{};
    std::array<Kind, kFieldCount> kinds_{};
    std::string texts_;                          // the texts, one after another
    std::unique_ptr<std::vector<Json>> others_;  // values kept as Json copies, when any
};

// The end marker of the history queue.
struct ChatQueueEnd {
    friend bool operator==(const ChatQueueEnd&, const ChatQueueEnd&) = default;
};

using ChatItem = std::variant<ChatRecord, ChatQueueEnd>;

struct ChatItemSize {
    static std::size_t bytes(const ChatItem& item) {
        const auto* record = std::get_if<ChatRecord>(&item);
        return sizeof(ChatItem) + (record ? record->heap_bytes() : 0);
    }
};

using ChatQueue = BoundedQueue<ChatItem, ChatItemSize>;

}  // namespace roomcore
