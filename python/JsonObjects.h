// The CLI's JSON record straight into Python objects, as json.loads would give them from the
// line decoded as UTF-8 with surrogateescape, without a str of the whole line in between.
#pragma once

#include <Python.h>

#include <string_view>

namespace tessaly::python {

// A new reference to the first JSON value of text (what follows it is not looked at, as
// JSONDecoder.scan_once does), or nullptr with no Python error set when the text is anything
// this reader does not take exactly as json does (malformed text, NaN, deep nesting...): the
// caller then asks json itself, which gives the same value or the same error. nullptr with an
// error set: a Python failure (memory).
PyObject* JsonToPython(std::string_view text);

// JsonToPython, or where it declines json's own scan_once over the text decoded with
// surrogateescape (json.loads without its Python-level wrapping): the same value or json's error.
PyObject* DecodeJson(std::string_view text);

// A new reference to the str of an ASCII key, made once and shared with the keys JsonToPython
// reads; nullptr with an error set on failure.
PyObject* CachedKey(std::string_view ascii);

}  // namespace tessaly::python
