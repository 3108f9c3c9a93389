// The commands of update-pkg and the one exit-status rule they share.
#pragma once

// 0 success: the command did what was asked, and the package it built or read has no errors (warnings may
//   have been printed).
// 1 failure: the package has errors (refused by the checks), or a file cannot be read or written.
// 2 usage: the command line is wrong (unknown command or option, missing or malformed argument, a value the
//   package format cannot hold); nothing was written.
#define PKG_EXIT_OK 0
#define PKG_EXIT_FAIL 1
#define PKG_EXIT_USAGE 2

// The whole program: argv as main receives it; returns the exit status.
int PKG_Main(int argc, char** argv);
