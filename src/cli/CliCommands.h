#pragma once

#include <QStringList>

// Runs the command line (the words after the program's name); the exit status.
int RunCli(const QStringList& args);
