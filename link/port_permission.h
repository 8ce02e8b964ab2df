// What an operator who may not open a serial device must do: join the group the device node has.
#pragma once

#include <string>
#include <sys/stat.h>

// The advice for a node with this owner and mode, naming GroupName (UTF-8). A group that may not
// read and write the node, or the superuser's group, is no cure: the administrator is named
// instead.
std::string permissionHint(const struct stat& Node, const std::string& GroupName);

// The advice for the node at Path, with its group's name as the system has it (its number when
// the group has no name); empty when the node cannot be looked at.
std::string permissionHintFor(const std::string& Path);
