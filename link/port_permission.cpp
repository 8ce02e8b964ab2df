/*
 * Builds the advice shown when a device is denied: permissionHintFor stats the node and finds its
 * group's name, and permissionHint chooses between the group advice and referring the user to the
 * administrator.
 */
#include "port_permission.h"

#include <cerrno>
#include <grp.h>
#include <unistd.h>
#include <vector>

std::string permissionHint(const struct stat& Node, const std::string& GroupName) {
    // The group needs both the read and the write bit; either one alone does not count.
    const bool groupMayUse = (Node.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (!groupMayUse || Node.st_gid == 0)
        return "该设备只允许其所有者使用，请联系系统管理员修改它的权限。";
    return "请把当前用户加入 " + GroupName + " 组（sudo adduser $USER " + GroupName +
           "），然后注销并重新登录。";
}

std::string permissionHintFor(const std::string& Path) {
    struct stat node {};
    if (stat(Path.c_str(), &node) != 0)
        return {};
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    // ERANGE means the buffer was too small, so it is doubled and the lookup repeated; no entry or
    // any other error leaves found null.
    while (getgrgid_r(node.st_gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    const std::string name = found && found->gr_name ? found->gr_name : std::to_string(node.st_gid);
    return permissionHint(node, name);
}
