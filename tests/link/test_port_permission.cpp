// An operator without access to the balance's device learns which group to join.
#include "Comm32.h"
#include "Comm32Error.h"
#include "gbk_text.h"
#include "port_permission.h"
#include "pty_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct stat nodeWith(gid_t Group, mode_t Mode) {
    struct stat node {};
    node.st_uid = 0;
    node.st_gid = Group;
    node.st_mode = S_IFCHR | Mode;
    return node;
}

TEST(PortPermission, TheHintNamesTheGroupOnlyWhereJoiningItHelps) {
    const std::string join =
        "请把当前用户加入 dialout 组（sudo adduser $USER dialout），然后注销并重新登录。";
    const std::string administrator = "该设备只允许其所有者使用，请联系系统管理员修改它的权限。";
    struct Case {
        gid_t group;
        mode_t mode;
        const std::string& hint;
    };
    const Case cases[] = {
        {20, 0660, join},          // the usual serial node
        {20, 0664, join},          //
        {20, 0640, administrator}, // the group may only read
        {20, 0600, administrator}, // the owner alone
        {0, 0660, administrator},  // the superuser's group is no cure
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.group) + " " + std::to_string(c.mode));
        EXPECT_EQ(permissionHint(nodeWith(c.group, c.mode), "dialout"), c.hint);
    }
}

// Drops the effective user for the scope, so that root too is refused by a node's mode.
class RunAsNobody {
public:
    RunAsNobody() : wasRoot(geteuid() == 0) {
        if (wasRoot)
            EXPECT_EQ(seteuid(65534), 0);
    }
    ~RunAsNobody() {
        if (wasRoot)
            EXPECT_EQ(seteuid(0), 0);
    }
    RunAsNobody(const RunAsNobody&) = delete;
    RunAsNobody& operator=(const RunAsNobody&) = delete;

private:
    bool wasRoot;
};

TEST(PortPermission, OpeningADeviceOfAGroupTheUserIsNotInGivesTheReasonAndTheGroup) {
    PtyPair pty;
    const bool root = geteuid() == 0;
    // Root hands the node to a group of the system; a user keeps it in their own group and takes
    // their own access away, so that only the group may use it.
    const group* dialout = getgrnam("dialout");
    const gid_t nodeGroup = root ? (dialout ? dialout->gr_gid : 20) : getegid();
    const group* named = getgrgid(nodeGroup);
    const std::string groupName = named ? named->gr_name : std::to_string(nodeGroup);
    ASSERT_EQ(chown(pty.slavePath().c_str(), root ? 0 : geteuid(), nodeGroup), 0);
    ASSERT_EQ(chmod(pty.slavePath().c_str(), root ? 0660 : 0060), 0);

    TComm32 port;
    port.SetPortResolver([&](int) { return pty.slavePath(); });
    try {
        RunAsNobody nobody;
        port.Open();
        ADD_FAILURE() << "opened";
    } catch (const EComm32Error& e) {
        EXPECT_EQ(e.ErrorCode(), ecOpenPort);
        EXPECT_EQ(gbkToUtf8(e.Reason()), pty.slavePath() + ": " + std::strerror(EACCES) +
                                             "\n请把当前用户加入 " + groupName +
                                             " 组（sudo adduser $USER " + groupName +
                                             "），然后注销并重新登录。");
    }
    EXPECT_FALSE(port.Opened());
}

TEST(PortPermission, OtherFailuresCarryNoHint) {
    EXPECT_EQ(permissionHintFor("/dev/wd-no-such-device"), "");
    TComm32 port;
    port.SetPortResolver([](int) { return std::string("/dev/wd-no-such-device"); });
    try {
        port.Open();
        ADD_FAILURE() << "opened";
    } catch (const EComm32Error& e) {
        EXPECT_EQ(e.Reason().find('\n'), std::string::npos) << e.Reason();
    }
}

} // namespace
