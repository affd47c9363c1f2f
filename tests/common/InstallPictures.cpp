// Installs the Qt picture codec before main, as the program does when it
// starts: the writers and the grid of these tests read and draw pictures.
#include "QtPictureCodec.h"

namespace {
const bool g_installed = (InstallQtPictureCodec(), true);
}
