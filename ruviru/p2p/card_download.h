// The download state of one device record: the names and callback of the
// download, its two events, the download connection and the thread that
// receives the file.
//
// Threads: `lock` guards every field but the atomics. The device worker writes
// the names and events in DownloadSdFile and waits; the reply and report-id
// handlers set the events under the lock, and the events are closed under it,
// so no handler sets a closed event. The file length is written by the reply
// handler and the cancel step and read by the download thread. The thread is
// never left running behind a cleared record: it is stopped (stop flag, the
// socket shut down) and joined first, outside the lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sock/active_socket.h"
#include "platform/win/win_types.h"
#include "ruviru/signal/p2p_types.h"
#include "util/socket.h"

class CP2PClientStack;

struct CardDownload {
    std::mutex lock;
    char remote[128] = {};
    char local[128] = {};
    CallBackSdDownload fn = nullptr;
    void* cookie = nullptr;
    HANDLE evMsgOK = nullptr;   // the request was answered (the record's SD_hEvDwnMsgOK)
    HANDLE evChannel = nullptr; // the download connection was answered
    // The connection: the kit socket owns the handle; the QoSocket reads it.
    std::unique_ptr<CActiveSocket> socket;
    std::unique_ptr<QoSocket> reader;
    std::thread thread;
    CP2PClientStack* stack = nullptr;

    std::atomic<int> fileLength{0}; // 0: none or cancelled
    std::atomic<bool> stop{false};   // the thread ends at its next test
    std::atomic<bool> silent{false}; // ... without its end callback (already reported)
    bool abandoned = false; // the stack closes: a start waiting for its answers gives up (lock)
};
