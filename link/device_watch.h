// Watches a serial device's name for its node going away and coming back: an unplugged USB
// adapter, or a new node behind the same by-id link. inotify on the folders along the way, not a
// look every few milliseconds: the thread sleeps until one of those folders changes.
//
// The folder watched for a name is the nearest one that exists, so a by-id folder that vanished
// with the last adapter is watched for from its parent and re-armed once it is back. A symbolic
// link is followed: its target's folder is watched too, so a node that returns behind a link that
// stayed is seen as well.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class DeviceWatch {
public:
    enum class Change : std::uint8_t {
        Gone, // the name no longer leads to a node, or its node was taken away
        // A node is behind the name now (maybe a new one, maybe with the same number). May come
        // again for the same node: its mode changed, or a look found it before its event came.
        Appeared,
        Recheck, // the time asked for with recheckAfter has come
    };
    using Handler = std::function<void(Change)>;

    // Starts the watch thread; OnChange runs on it and must not wait for the thread that stops
    // the watch. Without inotify (none left for this user) only the rechecks are reported. Raises
    // std::system_error when no thread can be had.
    DeviceWatch(std::string Path, Handler OnChange);
    // Stops and joins the thread: OnChange is never called once this returns.
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    const std::string& path() const;
    // One Recheck in Ms milliseconds, replacing a request not yet due.
    void recheckAfter(int Ms);

    // Whether Path leads to a node now, following links.
    static bool present(const std::string& Path);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
