#pragma once
// The bot's live room connection as the settings record keeps it. The record only holds the
// connection and hands it back; what a connection is and does belongs to the room folder
// (live_client() there gives the connection with its type).

namespace roomcore {

class LiveConnection {
public:
    virtual ~LiveConnection() = default;
};

}  // namespace roomcore
