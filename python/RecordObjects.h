// A record as the dict json.loads makes of its `tessaly-cli --format json` line, built from the
// record itself: the line is neither written nor read.
#pragma once

#include <Python.h>

namespace tessaly::cli {
struct Record;
}

namespace tessaly::python {

// A new reference, or nullptr with a Python error set.
PyObject* RecordToPython(const cli::Record& record);

}  // namespace tessaly::python
