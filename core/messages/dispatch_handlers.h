#pragma once
// The dispatcher's handlers, one per kind of room frame (internal to core/messages). `frame` is the
// whole frame, `envelope` its "content" and `body` the envelope's "content" (an empty map when the
// frame has none). A handler throws when a value it needs is missing or of the wrong type.

#include <cstdint>

#include "core/messages/frame_view.h"
#include "core/messages/room_context.h"

namespace roomcore::dispatch {

// Viewers: entries, gifts, chat, seats, follows, guards (handlers_viewers.cpp).
void on_entry(RoomContext& ctx, const FrameView& frame, const FrameView& envelope,
              const FrameView& body);
void on_gift(RoomContext& ctx, const FrameView& envelope, const FrameView& body);
void on_chat(RoomContext& ctx, const FrameView& envelope, const FrameView& body);
void on_seat(RoomContext& ctx, const FrameView& envelope, const FrameView& body);
void on_follow(RoomContext& ctx, const FrameView& body);
void on_guard(RoomContext& ctx, const FrameView& body);

// Room events: songs, PK, levels, medals, tasks, audience (handlers_room_events.cpp).
void on_song(RoomContext& ctx, const FrameView& body);
void on_song_score(RoomContext& ctx, const FrameView& envelope, const FrameView& body);
void on_pk(RoomContext& ctx, const FrameView& body);
void on_song_grab(RoomContext& ctx, const FrameView& body);
void on_star_task(RoomContext& ctx, const FrameView& body);
void on_level(RoomContext& ctx, std::int64_t cmd, const FrameView& body);
void on_medal(RoomContext& ctx, const FrameView& body);
void on_audience(RoomContext& ctx, const FrameView& body);

// Moderation of the bot and refusals of its messages (handlers_moderation.cpp).
void on_kicked(RoomContext& ctx, const FrameView& frame, const FrameView& body);
void on_muted(RoomContext& ctx, const FrameView& body);
void on_unmuted(RoomContext& ctx, const FrameView& envelope);
void on_status(RoomContext& ctx, const FrameView& frame, const FrameView& envelope);

}  // namespace roomcore::dispatch
