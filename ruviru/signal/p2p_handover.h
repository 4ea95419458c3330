// Where the signalling side hands work to the media, memory-card, NAT and video
// layers. The stack holds one of each; without one, the step fails (and says so
// in the log) instead of pretending to have been done.
#pragma once

class CP2PClientStack;
struct CPuaNode;

// Steps that follow device replies. Called on the signalling receive thread,
// without the stack's map lock held.
class IP2PHandover {
public:
    virtual ~IP2PHandover() = default;
    // The device's video ports arrived: decide the connection mode and send the
    // video request (live play, memory-card play or download).
    virtual bool OnVideoPorts(CP2PClientStack& stack, CPuaNode& node) = 0;
    // The device accepted the video request: open the media channel.
    virtual bool OpenVideoChannel(CP2PClientStack& stack, CPuaNode& node) = 0;
    // The device stopped its stream: close the video channel and reset its reorder state.
    virtual bool CloseVideoChannel(CP2PClientStack& stack, CPuaNode& node) = 0;
    // Memory-card replies that the memory-card layer handles (play, stop, download).
    virtual bool OnMemoryCardReply(CP2PClientStack& stack, int code, const char* xml) = 0;
    // A status text on the device's screen.
    virtual void ShowStatus(CP2PClientStack& stack, CPuaNode& node, const char* text) = 0;
};

// The stack's own set-up and periodic NAT work, run by the keep-alive worker.
class IP2PStackWork {
public:
    virtual ~IP2PStackWork() = default;
    virtual bool OpenStack(const char* stunHost, int stunPort) = 0;
    virtual void CloseStack() = 0;
    virtual bool UdpKeepAlive() = 0;
    virtual bool CheckPortMap(const char* stunHost, int stunPort) = 0;
    virtual void NatChangeCheck() = 0;
};
