// The session id an enclosing audited session hands down through the environment.
#pragma once

#include <string>

struct Properties2Handle;

constexpr const char* kParentGuiListKey = "cxsh.parent.gui.list";
constexpr const char* kParentGuiListDefault =
    "gnome-terminal,kdeinit,konsole,dtterm,cmdtool,xterm,screen,aixterm,hpterm";

// The inherited id for a process whose parent has the given name: empty when the parent is a
// terminal window program of "cxsh.parent.gui.list" (it starts a session of its own); otherwise
// CX_SESSION_ID_AUTH when it is a well-formed GUID text, else CX_SESSION_ID when well formed,
// else empty. A null store answers the list from its default.
std::string SelectInheritedSessionId(Properties2Handle* props, const std::string& parentName);

// The same for this process and its real parent.
std::string InheritedSessionId(Properties2Handle* props);
