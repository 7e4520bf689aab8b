#pragma once

// What the engine and a user see of a real host's editor windows: the window of a
// title read through the X tools, and the notifications a batch brings up to a ping.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/RemoteHostFixture.h"
#include "support/XInspect.h"

using PrintedNames = std::vector<std::string>;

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
