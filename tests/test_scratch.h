// The scratch folder of a test process: "<build>/scratch/<program>-XXXXXX",
// made before main and removed when the process that made it exits. Every
// test program and fuzz replay is built with it, so whatever a test or the
// system under test writes by the usual paths lands there:
// - TMPDIR (the platform's temporary folder, Python's, LibreOffice's);
// - the XDG folders (the user's registry store, Qt's and the window
//   manager's settings and caches);
// - the documents, common documents and common data folders and both
//   registry stores, set anew for every test of a GoogleTest program in a
//   folder of its own, so that no test sees what an earlier one of the same
//   process left there; with them the program's own UserDocsFolder and
//   CommonDataFolder where the program has them.
// Where the program has the panel layer, what a test leaves on the event
// pump ends with it (UiTestEndTest): no poll it left acts in a later test
// of the process, and no window of it keeps the focus.
// A child process that inherits QRX_TEST_SCRATCH uses its parent's folder.
#pragma once
#include <string>

// The process's scratch folder.
const std::string& TestScratchDir();
// A new folder (mkdtemp) in the scratch folder, named from the prefix; its
// path. It goes with the scratch folder if the caller does not remove it.
std::string TestScratchMake(const std::string& prefix);
// The folder of the present test: what the documents, common and registry
// settings point into ("<scratch>/t<n>").
const std::string& TestScratchTestDir();
