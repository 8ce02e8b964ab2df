// A record file with its chain in a fresh folder, written as the window writes them: the record
// line first, its chain entry second.
#pragma once

#include "../temp_dir.h"

#include "chain_check.h"
#include "record_chain.h"
#include "seal_key.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

inline const std::string Program = "weighdisplay 1.0.0";

inline std::chrono::system_clock::time_point at(int Seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000 + Seconds));
}

inline std::string weighingLine(int I) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "\xb2\xe2\xc1\xbf\xca\xb1\xbc\xe4:2027-1-15 8:%02d:%02d,"
                  "\xcc\xec\xc6\xbd\xb1\xe0\xba\xc5=1,\xd6\xd8\xc1\xbf:+%d.%04dg\r\n",
                  I / 60 % 60, I % 60, 10 + I, I * 7 % 10000);
    return text;
}

// Appends like the record file does: whole lines at the end.
inline bool appendBytes(const std::string& Path, const std::string& Bytes) {
    const int fd = open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = write(fd, Bytes.data(), Bytes.size()) == static_cast<ssize_t>(Bytes.size());
    close(fd);
    return ok;
}

class ChainedRecord {
public:
    ChainedRecord() { writeFile(record, ""); }

    TempDir dir;
    std::string record = dir.path("data.TXT");
    std::string chainFile = record + ".chain";

    RecordChain::Opened open(RecordChain::Start How = RecordChain::Start::carryOn, int Time = 0) {
        return chain.open(record, How, Program, at(Time));
    }
    // The record line, then its entry.
    void add(const std::string& Line, int Time = 0) {
        ASSERT_TRUE(appendBytes(record, Line));
        std::string reason;
        ASSERT_TRUE(chain.append(Line, at(Time), reason)) << reason;
    }
    void addLines(int From, int To) {
        for (int i = From; i <= To; ++i)
            add(weighingLine(i), i);
    }
    ChainVerdict verdict(const ChainCheckOptions& Options = {}) const {
        return checkChain(readFile(record), readFile(chainFile), Options);
    }

    RecordChain chain;
};

// Runs Body in a child that ends with _exit(0) where Body returns, as a kill there would: no
// destructor, no flush, no close.
template <typename F> void inKilledChild(F Body) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Body();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
