// A host of the tests' own for the client end: started by RemotePluginHostProxy in
// place of Hostrig, with the same nine arguments. The second argument (the host's
// name) picks a scenario. It reads request batches through the real registry, logs
// each batch as a line to the file FAKE_HOST_LOG names, and answers or misbehaves as
// the scenario says.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/NamedPipe.h"
#include "base/core/OutputStream.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/connection/PluginHostProxyHandler.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/instance/PluginInstanceState.h"
#include "plugin/messages/PluginHostNotification.h"
#include "plugin/messages/PluginHostRequest.h"
#include "plugin/messages/requests/CreatePluginInstanceRequest.h"

using base::core::SmartPtr;

namespace {

void logLine(std::string const& line)
{
    char const* path = getenv("FAKE_HOST_LOG");
    if (path == nullptr) {
        return;
    }
    FILE* file = fopen(path, "a");
    if (file != nullptr) {
        fprintf(file, "%s\n", line.c_str());
        fclose(file);
    }
}

// One batch: its requests, and the line that describes it ("batch: PingRequest#1 ...").
std::vector<SmartPtr<PluginHostRequest>> readBatch(base::core::InputStream& in)
{
    int32_t const count = in.readInt32();
    std::vector<SmartPtr<PluginHostRequest>> requests;
    std::string line = "batch:";
    for (int32_t i = 0; i < count; ++i) {
        SmartPtr<PluginHostRequest> request = PluginHostRequest::readRequest(nullptr, in);
        line += std::string(" ") + request->getTypeName();
        if (request->expectsReply()) {
            line += "#" + std::to_string(request->getRequestId());
        }
        requests.push_back(request);
    }
    logLine(line);
    return requests;
}

bool isShutdown(std::vector<SmartPtr<PluginHostRequest>> const& requests)
{
    for (SmartPtr<PluginHostRequest> const& request : requests) {
        if (std::string(request->getTypeName()) == "ShutdownRequest") {
            return true;
        }
    }
    return false;
}

// Answers every request that expects a reply with a void reply, one batch per batch.
void answer(base::core::OutputStream& out, std::vector<SmartPtr<PluginHostRequest>> const& requests)
{
    std::vector<int32_t> ids;
    for (SmartPtr<PluginHostRequest> const& request : requests) {
        if (request->expectsReply()) {
            ids.push_back(request->getRequestId());
        }
    }
    if (ids.empty()) {
        return;
    }
    out.writeInt32(static_cast<int32_t>(ids.size()));
    for (int32_t id : ids) {
        out.writeInt32(id);
        out.writeBool(true);
    }
    out.flush();
}

int32_t firstRequestId(std::vector<SmartPtr<PluginHostRequest>> const& requests)
{
    for (SmartPtr<PluginHostRequest> const& request : requests) {
        if (request->expectsReply()) {
            return request->getRequestId();
        }
    }
    return 1;
}

// Answers until the shutdown request, then ends with 0.
int serve(base::core::InputStream& in, base::core::OutputStream& out)
{
    for (;;) {
        std::vector<SmartPtr<PluginHostRequest>> requests = readBatch(in);
        if (isShutdown(requests)) {
            return 0;
        }
        answer(out, requests);
    }
}

// Start, stop and clear answer 5, process answers twice the frame count; a command
// for instance 99 is not answered: the caller closes the pipe.
void serveAudioThread(base::core::InputStream& in, base::core::OutputStream& out)
{
    for (;;) {
        uint8_t const command = in.readByte();
        if (command == 4) {
            logLine("audio: exit");
            return;
        }
        int32_t const block = in.readInt32();
        int32_t const instance = in.readInt32();
        std::string line = "audio: " + std::to_string(command) + " block " + std::to_string(block) + " instance " +
                           std::to_string(instance);
        int32_t frames = 0;
        if (command == 3) {
            frames = in.readInt32();
            bool const first = in.readBool();
            bool const second = in.readBool();
            line += " frames " + std::to_string(frames) + (first ? " true" : " false") + (second ? " true" : " false");
        }
        logLine(line);
        if (instance == 99) {
            return;
        }
        if (command == 3) {
            out.writeInt32(2 * frames);
        } else {
            out.writeByte(5);
        }
        out.flush();
    }
}

// Remote audio thread 0 connects on a thread of its own while the answer goes out, as
// Hostrig's does for a creation request; the client accepts it when it reads the
// answer. It serves commands until the exit command.
void startAudioThread(std::string const& connectionId)
{
    std::thread audioThread([connectionId] {
        try {
            SmartPtr<base::core::NamedPipe> worker = base::core::NamedPipe::connect(
                PluginHost::getWorkerName(base::core::String(connectionId.c_str()), 0), nullptr, true, true);
            serveAudioThread(*worker->getInputStream(), *worker->getOutputStream());
            worker->close();
        } catch (base::core::Exception const& e) {
            logLine("audio failed: " + e.getMessage().getStdString());
        }
    });
    audioThread.detach(); // the process may end while it waits for a command
}

int run(std::vector<std::string> const& args)
{
    std::string const& scenario = args[2];
    if (scenario == "exit-3") {
        return 3;
    }
    if (scenario == "never-connect") {
        sleep(600);
        return 0;
    }
    std::string arguments = "arguments:";
    for (std::string const& arg : args) {
        arguments += " " + arg;
    }
    logLine(arguments);
    char const* libraryPath = getenv("LD_LIBRARY_PATH");
    logLine(std::string("LD_LIBRARY_PATH=") + (libraryPath != nullptr ? libraryPath : "(unset)") +
            (getenv("HOSTRIG_LIBRARY_PATH") != nullptr ? " HOSTRIG_LIBRARY_PATH set" : ""));

    PluginHostRequest::registerAll();
    PluginHostNotification::registerAll();
    SmartPtr<base::core::NamedPipe> pipe =
        base::core::NamedPipe::connect(PluginHost::getMainName(base::core::String(args[3].c_str())), nullptr, true, true);
    base::core::InputStream& in = *pipe->getInputStream();
    base::core::OutputStream& out = *pipe->getOutputStream();

    if (scenario == "serve") {
        return serve(in, out);
    }
    std::vector<SmartPtr<PluginHostRequest>> requests = readBatch(in);
    if (scenario == "audio") {
        startAudioThread(args[3]);
        answer(out, requests);
        return serve(in, out);
    }
    if (scenario == "audio-never-connects") {
        answer(out, requests);
        return serve(in, out);
    }
    if (scenario == "die-after-batch") {
        _exit(5);
    }
    if (scenario == "unawaited") {
        out.writeInt32(1);
        out.writeInt32(7);
        out.writeBool(true);
    } else if (scenario == "truncated") {
        out.writeInt32(2);
        out.writeInt32(firstRequestId(requests));
        out.writeBool(true);
        out.flush();
        return 0; // the second entry never comes
    } else if (scenario == "unknown-notification") {
        out.writeInt32(1);
        out.writeInt32(0);
        out.writeInt32(99);
        out.writeInt32(2);
    } else if (scenario == "notification-then-reply") {
        // PluginModifiedNotification (13) of instance 2, then the reply.
        out.writeInt32(2);
        out.writeInt32(0);
        out.writeInt32(13);
        out.writeInt32(2);
        out.writeInt32(firstRequestId(requests));
        out.writeBool(true);
    } else if (scenario == "create-then-notify") {
        // A creation reply with an empty snapshot and bus layout, then a notification
        // of the new instance.
        startAudioThread(args[3]);
        auto& create = static_cast<CreatePluginInstanceRequest&>(*requests.at(0));
        out.writeInt32(2);
        out.writeInt32(create.getRequestId());
        out.writeBool(true);
        out.writeInt32(create._pluginInstanceId);
        out.writeInt32(0);
        out.writeBool(false);
        SmartPtr<PluginInstanceState>(new PluginInstanceState())->writeTo(out);
        SmartPtr<PluginIOState>(new PluginIOState())->write(out);
        out.writeInt32(0);
        out.writeInt32(13);
        out.writeInt32(create._pluginInstanceId);
    } else if (scenario == "error-reply") {
        out.writeInt32(1);
        out.writeInt32(firstRequestId(requests));
        out.writeBool(false);
        out.writeBinaryString(base::core::String("Could not do it: no reason"));
    }
    out.flush();
    return serve(in, out);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    if (args.size() < 4) {
        return 2;
    }
    try {
        return run(args);
    } catch (base::core::Exception const& e) {
        logLine("failed: " + e.getMessage().getStdString());
        return 4;
    }
}
