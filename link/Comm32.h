// The serial port on Linux: a termios device with an event thread, a write thread and a
// modem-line timer thread, each side buffered by a queue of its own.
#pragma once

#include "CommTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Maps a port number (1..8 from the console, any int here) to a device path.
using TPortResolver = std::function<std::string(int PortNo)>;

// The folder that holds the devices; a test or a port finder may look in another.
inline constexpr const char* DefaultDeviceRoot = "/dev";

// The default mapping: port n is <DeviceRoot>/ttyS<n-1>.
std::string defaultPortPath(int PortNo, const std::string& DeviceRoot = DefaultDeviceRoot);

class TComm32 {
public:
    TComm32();
    virtual ~TComm32();
    TComm32(const TComm32&) = delete;
    TComm32& operator=(const TComm32&) = delete;

    // May raise EComm32Error; opening an open port does nothing.
    void Open();
    // Always releases the device, within the 500 ms it gives the port's threads; raises 13 or 14
    // afterwards when a thread did not end in time (a handler still running, say). Such a thread
    // is left to finish on its own, and nothing it reports afterwards reaches the handler; while it
    // is inside the handler, the close's own notification is left out.
    void Close();
    bool Opened() const;
    // Each opening gets the next number, from 1; 0 while the port is closed.
    std::uint64_t Opening() const;
    // Inside the notification handler: the number of the opening it speaks for, which may be one
    // already closed when a thread the close left behind reports; 0 outside the handler.
    static std::uint64_t NotifyingOpening();

    // Never block. Read copies up to n bytes out of the receive queue; Write copies up to n bytes
    // into the send queue (0 when the port is not open) and wakes the write thread. Virtual so
    // that the fuzzer and the benchmarks can drive the package layer from memory.
    virtual std::uint32_t Read(void* Buffer, std::uint32_t n);
    virtual std::uint32_t Write(const void* Buffer, std::uint32_t n);
    // Received bytes that did not fit in the receive queue are dropped. Read never returns bytes
    // from both sides of such a gap; this says how many were dropped just before what the last
    // Read returned (or, when it returned 0, at the end), 0 when none, and forgets it.
    virtual std::uint64_t TakeReceiveGap();
    // Received bytes dropped since the port was made.
    std::uint64_t ReceiveDropped() const;
    // For the reader, from its notification handler: nothing it waits for can be complete before
    // Bytes more bytes have come. The port's event thread then lets them and the byte after them
    // gather in the driver for about that long at the line's rate (bounded), rather than waking
    // for each byte as it comes, and drains them in one read; a Close still ends the wait at once.
    // The next wait takes it; 0 for none. Virtual so that a port in memory can show what its
    // reader asked for.
    virtual void SetReceiveGather(std::uint32_t Bytes);
    // When open: clear the driver's buffer and this port's queue on that side.
    void PurgeRead(bool Abort = false);
    void PurgeWrite(bool Abort = false);

    // The one replaceable notification handler, safe to swap at any time; called on the port's
    // threads. An exception it throws is caught and dropped. Setting waits for calls of the old
    // handler still running on other threads, so what it uses may be destroyed afterwards; a
    // handler must therefore never wait for a thread that is setting one.
    void SetOnCommNotify(TCommNotifyEvent Handler);
    // As SetOnCommNotify, but waits no longer than Close gives the port's threads: false, and the
    // old handler kept, when a call still running on another thread has not returned by then.
    bool SetOnCommNotifyWithinCloseGrace(TCommNotifyEvent Handler);
    TCommNotifyEvent GetOnCommNotify() const;

    // Setting any of these closes the port first; the value applies at the next opening.
    void fSetPort(int PortNo);
    int fGetPort() const;
    void fSetBaud(int Rate); // a TBaudRate; out of range gives 115200
    int fGetBaud() const;
    void fSetParity(TParity Parity);
    TParity fGetParity() const;
    void fSetByteSize(int Size); // clamped to 0..255
    int fGetByteSize() const;
    void fSetStopBits(TStopBits Bits);
    TStopBits fGetStopBits() const;
    void fSetFlowControl(TFlowControl Flow);
    TFlowControl fGetFlowControl() const;
    void fSetHwInSize(int Size);
    int fGetHwInSize() const;
    void fSetHwOutSize(int Size);
    int fGetHwOutSize() const;
    // Empty and resize a queue; 0 or less frees it (opening then fails with 2 or 3).
    void fSetInBufSize(int Size);
    int fGetInBufSize() const;
    void fSetOutBufSize(int Size);
    int fGetOutBufSize() const;

    // Where port numbers lead; the console fills it from its settings file.
    void SetPortResolver(TPortResolver Resolver);
    // The device path that the current PortNo names.
    std::string DeviceName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
