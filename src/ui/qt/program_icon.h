// The application icon: the icon group "MAINICON" among the program's own resources, used for the
// window and its taskbar button.
#pragma once

#include <QIcon>
#include <string>

namespace atualiza::platform {
class ResourceSet;
}

namespace atualiza::ui {

// An icon file (".ico") made of the icon group `group_name` of `resources` and the images it
// names: the group's directory with each entry's resource number replaced by the image's offset
// in the file. Empty when the group is missing, malformed or names an image that is not there.
std::string IconFileFromResources(const platform::ResourceSet& resources, const char* group_name);

// "MAINICON" of the running program; an empty icon when it carries none.
QIcon ProgramIcon();

}  // namespace atualiza::ui
