/*
 * Implements the chat record's out-of-line members: building a record from seven Json values,
 * copying, setting any Json value, reading fields back as views or as Json, measuring held memory
 * and comparing. Numbers and truth values sit in slots_ under a kind tag. Texts are appended to
 * one shared buffer and addressed by offset and size. Lists, maps and texts past the buffer limit
 * go into others_, which is created on first use and addressed by index. The queue's size
 * accounting calls heap_bytes, so it must count texts_ and every Json copy, nested parts included.
 */
#include "core/messages/chat_record.h"

#include <vector>

namespace roomcore {

namespace {

// The memory a Json value holds besides its own object, walked without recursion: a value read
// from a frame may be nested as deep as the frame is long.
std::size_t json_heap_bytes(const Json& root) {
    // An explicit stack of pending values replaces recursion. Each string, binary, array or object
    // adds its own allocation and its buffer, then pushes its children.
    std::size_t bytes = 0;
    std::vector<const Json*> pending = {&root};
    while (!pending.empty()) {
        const Json& value = *pending.back();
        pending.pop_back();
        switch (value.type()) {
            case Json::value_t::string:
                bytes += allocated_bytes(sizeof(Json::string_t)) +
                         heap_bytes(value.get_ref<const Json::string_t&>());
                break;
            case Json::value_t::binary:
                bytes += allocated_bytes(sizeof(Json::binary_t) + value.get_binary().capacity());
                break;
            case Json::value_t::array: {
                const auto& items = value.get_ref<const Json::array_t&>();
                bytes += allocated_bytes(sizeof(Json::array_t)) +
                         allocated_bytes(items.capacity() * sizeof(Json));
                for (const Json& item : items)
                    pending.push_back(&item);
                break;
            }
            case Json::value_t::object: {
                const auto& members = value.get_ref<const Json::object_t&>();
                bytes += allocated_bytes(sizeof(Json::object_t)) +
                         allocated_bytes(members.capacity() * sizeof(Json::object_t::value_type));
                for (const auto& [key, member] : members) {
                    bytes += heap_bytes(key);
                    pending.push_back(&member);
                }
                break;
            }
            default:
                break;
        }
    }
    return bytes;
}

}  // namespace

ChatRecord::ChatRecord(const Json& ts, const Json& rid, const Json& sender_uid,
                       const Json& sender_name, const Json& to_uid, const Json& to_name,
                       const Json& chat) {
    set(Ts, ts);
    set(Rid, rid);
    set(SenderUid, sender_uid);
    set(SenderName, sender_name);
    set(ToUid, to_uid);
    set(ToName, to_name);
    set(Chat, chat);
}

// unique_ptr cannot be copied, so others_ is copied element by element. The stored indices stay
// valid because the order is kept.
ChatRecord::ChatRecord(const ChatRecord& other)
    : slots_(other.slots_),
      kinds_(other.kinds_),
      texts_(other.texts_),
      others_(other.others_ ? std::make_unique<std::vector<Json>>(*other.others_) : nullptr) {}

// Builds a full copy first, then move-assigns it. If the copy throws, this record is left
// unchanged.
ChatRecord& ChatRecord::operator=(const ChatRecord& other) {
    if (this != &other)
        *this = ChatRecord(other);
    return *this;
}

void ChatRecord::set(Field f, const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            set_null(f);
            return;
        case Json::value_t::boolean:
            set_bool(f, v.get<bool>());
            return;
        case Json::value_t::number_integer:
            set_int(f, v.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            set_uint(f, v.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            set_float(f, v.get<double>());
            return;
        case Json::value_t::string:
            set_text(f, v.get_ref<const std::string&>());
            return;
        // Arrays, objects, binary and discarded values all land here as Json copies.
        default:
            set_other(f, v);
    }
}

// The slot stores the index at which the value is pushed: the first such value gets 0, the second
// gets 1. Creating the vector here is what makes has_json_values true.
void ChatRecord::set_other(Field f, Json v) {
    if (!others_)
        others_ = std::make_unique<std::vector<Json>>();
    kinds_[f] = Kind::Other;
    slots_[f].other = others_->size();
    others_->push_back(std::move(v));
}

std::size_t ChatRecord::heap_bytes() const {
    std::size_t bytes = roomcore::heap_bytes(texts_);
    if (others_) {
        // Counts the vector object and its buffer by capacity. Each element's nested memory is
        // then added by the walk.
        bytes += allocated_bytes(sizeof(std::vector<Json>)) +
                 allocated_bytes(others_->capacity() * sizeof(Json));
        for (const Json& value : *others_)
            bytes += json_heap_bytes(value);
    }
    return bytes;
}

PyValue ChatRecord::py(Field f) const {
    const Slot& c = slots_[f];
    PyValue p;
    switch (kinds_[f]) {
        case Kind::Null:
            break;
        case Kind::Bool:
            p.type = PyValue::Type::Bool;
            p.b = c.b;
            break;
        case Kind::Int:
            p.type = PyValue::Type::Int;
            p.i = c.i;
            break;
        case Kind::UInt:
            p.type = PyValue::Type::UInt;
            p.u = c.u;
            break;
        case Kind::Float:
            p.type = PyValue::Type::Float;
            p.f = c.f;
            break;
        case Kind::Text:
            p.type = PyValue::Type::Text;
            // The view points into texts_. It stays valid only while the record lives and no later
            // set_text reallocates the buffer.
            p.s = std::string_view(texts_).substr(c.text.at, c.text.size);
            break;
        case Kind::Other:
            // The view refers into the Json copy held in others_.
            return py_of((*others_)[c.other]);
    }
    return p;
}

Json ChatRecord::json(Field f) const {
    const Slot& c = slots_[f];
    switch (kinds_[f]) {
        case Kind::Null:
            return nullptr;
        case Kind::Bool:
            return c.b;
        case Kind::Int:
            return c.i;
        case Kind::UInt:
            return c.u;
        case Kind::Float:
            return c.f;
        case Kind::Text:
            // Copies the bytes into a new string, so the result does not depend on this record.
            return std::string(texts_, c.text.at, c.text.size);
        case Kind::Other:
            return (*others_)[c.other];
    }
    // Reached only if kinds_ holds none of the listed kinds.
    return nullptr;
}

bool operator==(const ChatRecord& a, const ChatRecord& b) {
    // Compares each field's Json form, not the storage layout. A text kept in others_ because of
    // the size limit therefore equals the same text kept in texts_.
    for (std::size_t f = 0; f < ChatRecord::kFieldCount; ++f) {
        const auto field = static_cast<ChatRecord::Field>(f);
        if (a.json(field) != b.json(field))
            return false;
    }
    return true;
}

}  // namespace roomcore
