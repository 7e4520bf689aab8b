#pragma once

// What the engine and a user see of a real host and its editor windows: the window of
// a title read through the X tools, the notifications a batch brings up to a ping, the
// reply to a request, and an editor opened as the engine opens it.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/RemoteHostFixture.h"
#include "support/WireBytes.h"
#include "support/XInspect.h"

using PrintedNames = std::vector<std::string>;

// The timers of a process: every timerfd it holds (editors refresh from timers of their
// own).
inline int timerFdCount(int pid)
{
    std::string const directory = "/proc/" + std::to_string(pid) + "/fd";
    int count = 0;
    if (DIR* fds = opendir(directory.c_str())) {
        while (dirent* entry = readdir(fds)) {
            char target[256] = {};
            std::string const path = directory + "/" + entry->d_name;
            ssize_t const length = readlink(path.c_str(), target, sizeof target - 1);
            if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == "anon_inode:[timerfd]") {
                ++count;
            }
        }
        closedir(fds);
    }
    return count;
}

// xwininfo of the window named `title`; empty when there is none. Found through the
// tree, as `xwininfo -name` reads only names of type STRING, and the host's are UTF-8.
inline std::string windowNamed(std::string const& title)
{
    std::string const tree = runProcess({"/usr/bin/xwininfo", "-root", "-tree"}).out;
    std::size_t const at = tree.find(" \"" + title + "\": (");
    if (at == std::string::npos) {
        return std::string();
    }
    std::size_t const start = tree.rfind('\n', at) + 1;
    std::string const id = tree.substr(tree.find_first_not_of(' ', start), at - tree.find_first_not_of(' ', start));
    ProcessResult const result = runProcess({"/usr/bin/xwininfo", "-id", id});
    return result.status == 0 ? result.out : std::string();
}

inline bool isViewable(std::string const& info)
{
    return info.find("Map State: IsViewable") != std::string::npos;
}

// Writes a batch ending in a ping and collects the printed notifications up to the
// ping's reply; misbehaviour reports go to `misbehaviour` as well.
inline PrintedNames untilPinged(TestEngine& engine, RequestBatchBytes batch, int32_t pingId, std::string& misbehaviour)
{
    engine.write(batch.request(EngineRequestType::PING).int32(pingId).bytes(), false);
    PrintedNames printed;
    for (;;) {
        std::optional<TestEngine::Batch> next = engine.nextBatch();
        if (!next) {
            ADD_FAILURE() << "no reply to ping " << pingId;
            return printed;
        }
        for (TestEngine::Response const& response : *next) {
            if (response.notification) {
                printed.push_back(std::to_string(response.instanceId) + ": " + response.printed);
                if (response.printed.find("Misbehaving") != std::string::npos) {
                    misbehaviour += response.printed + "\n";
                }
            } else if (!response.success) {
                misbehaviour += "reply " + std::to_string(response.requestId) + " failed: " + response.errorMessage + "\n";
            } else if (response.requestId == pingId) {
                return printed;
            }
        }
    }
}

inline bool hasPrinted(PrintedNames const& names, std::string const& part)
{
    for (std::string const& name : names) {
        if (name.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The reply to `requestId`, passing over everything else; none when the host went quiet.
inline std::optional<TestEngine::Response> replyTo(TestEngine& engine, int32_t requestId)
{
    while (std::optional<TestEngine::Batch> batch = engine.nextBatch()) {
        for (TestEngine::Response const& response : *batch) {
            if (!response.notification && response.requestId == requestId) {
                return response;
            }
        }
    }
    return std::nullopt;
}

// Opens the instance's editor as the engine does, without a parent (the host's own
// top-level window, centred on the screen given), and answers xwininfo of the window
// once it is viewable; empty when it did not become viewable.
inline std::string openEditorWindow(TestEngine& engine, int32_t instanceId, std::string const& title,
                                    int32_t screenWidth, int32_t screenHeight, int32_t pingId,
                                    std::string& misbehaviour)
{
    std::vector<uint8_t> const open = WireBytes()
                                          .int32(instanceId)
                                          .int64(0)
                                          .text(title)
                                          .boolean(false)
                                          .boolean(false)
                                          .float64(1.0)
                                          .int32(0)
                                          .int32(0)
                                          .int32(screenWidth)
                                          .int32(screenHeight)
                                          .bytes;
    untilPinged(engine, RequestBatchBytes().request(EngineRequestType::OPEN_GUI).raw(open), pingId, misbehaviour);
    std::string info;
    return waitUntil([&] {
        info = windowNamed(title);
        return isViewable(info);
    })
               ? info
               : std::string();
}
