// atualiza: the updater's window program. Everything happens in the window layer.
#include "ui/qt/program.h"

int main(int argc, char** argv) { return atualiza::ui::RunProgram(argc, argv); }
