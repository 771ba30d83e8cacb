/*
 * Builds the Python dict for one analysed record by walking its members in a fixed order, with
 * nested lists and dicts for the structured parts. Each new object is held by an owning handle
 * until a container has taken its own reference, so a failure at any depth unwinds by exception
 * and frees what was half built. The entry point at the end turns that exception into nullptr,
 * with the Python error still set. The facts are the exception to the direct route: they are
 * written as JSON text, read back and merged in last. All of it makes Python calls, so the GIL
 * must be held throughout.
 */
#include "RecordObjects.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "JsonObjects.h"
#include "Output.h"
#include "base/HexText.h"
#include "io/Wtf8.h"

namespace tessaly::python {

namespace {

// A Python call failed; its error is set.
struct Failed {};

struct Unref {
    void operator()(PyObject* o) const { Py_DECREF(o); }
};
using Ref = std::unique_ptr<PyObject, Unref>;

// Takes over a new reference. A borrowed one passed here would be released once too often.
Ref made(PyObject* o) {
    if (!o) throw Failed{};
    return Ref(o);
}

// Strings as the line's JSON strings decode: the writer escapes nothing that decoding would not
// give back, and bytes that are no UTF-8 came through the line as surrogate escapes.
Ref text(std::string_view utf8) {
    return made(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogateescape"));
}

// A path's bytes as the record shows them (DisplayPath), without a copy when they are UTF-8.
Ref pathText(const std::string& bytes) { return IsUtf8(bytes) ? text(bytes) : text(Latin1ToUtf8(bytes)); }

// Keys are string literals, or rows of the writer's own tables: known by their address.
PyObject* keyObject(const char* key) {
    // Lookup compares addresses, not characters: a key built in a reused buffer would get the str
    // of whatever stood there first. The map is never destroyed, so its references last as long as
    // the process.
    static auto* const keys = new std::unordered_map<const char*, PyObject*>;
    auto [at, added] = keys->try_emplace(key, nullptr);
    if (added && !(at->second = CachedKey(key))) {
        // Without the erase, the next call would find the entry, skip CachedKey and return its
        // null as a key.
        keys->erase(at);
        throw Failed{};
    }
    return at->second;
}

// PyDict_SetItem takes its own reference, so the one in value is dropped on return, and also when
// this throws.
void set(PyObject* dict, const char* key, Ref value) {
    if (PyDict_SetItem(dict, keyObject(key), value.get()) != 0) throw Failed{};
}

void append(PyObject* list, Ref value) {
    if (PyList_Append(list, value.get()) != 0) throw Failed{};
}

Ref textList(const std::vector<std::string>& texts) {
    Ref list = made(PyList_New(0));
    for (const std::string& t : texts) append(list.get(), text(t));
    return list;
}

// None is counted like other objects here, because Ref gives back one reference when it dies.
Ref none() {
    Py_INCREF(Py_None);
    return Ref(Py_None);
}

// writeJson's keys and values, in its order (cli/Output.cpp); the tests compare the two on every
// option set.
Ref recordDict(const cli::Record& r) {
    Ref d = made(PyDict_New());
    set(d.get(), "path", pathText(r.path));
    set(d.get(), "kind", text(r.kind));
    for (const cli::RecordText& t : cli::RecordTexts(r)) set(d.get(), t.key, t.pathBytes ? pathText(t.text) : text(t.text));
    if (r.header) {
        Ref header = made(PyDict_New());
        for (const auto& f : r.header->fields()) set(header.get(), cli::HeaderJsonKey(f.name), text(f.text));
        set(d.get(), "header", std::move(header));
    }
    // Absent sections leave the key out, while present but empty ones give an empty list.
    if (r.sections) {
        Ref rows = made(PyList_New(0));
        for (const auto& s : *r.sections) {
            Ref row = made(PyList_New(0));
            append(row.get(), text(Latin1ToUtf8(s.name)));
            for (const auto& h : s.hexTexts()) append(row.get(), text(h));
            append(rows.get(), std::move(row));
        }
        set(d.get(), "sections", std::move(rows));
    }
    if (r.exports) {
        Ref rows = made(PyList_New(0));
        for (const auto& e : *r.exports) {
            Ref row = made(PyList_New(0));
            append(row.get(), made(PyLong_FromLong(e.ordinal)));
            append(row.get(), text(Hex8(e.address)));
            append(row.get(), text(Latin1ToUtf8(e.name)));
            append(rows.get(), std::move(row));
        }
        set(d.get(), "exports", std::move(rows));
        if (!r.exportsError.empty()) set(d.get(), "exports_error", text(r.exportsError));
    }
    if (r.identification) {
        Ref findings = made(PyList_New(0));
        for (const Finding& f : r.identification->findings) {
            Ref finding = made(PyDict_New());
            set(finding.get(), "type", text(FindingTypeName(f.type)));
            set(finding.get(), "name", text(f.name));
            set(finding.get(), "version", text(f.version));
            set(finding.get(), "evidence", text(Latin1ToUtf8(f.evidence)));
            set(finding.get(), "strength", text(StrengthName(f.strength)));
            append(findings.get(), std::move(finding));
        }
        set(d.get(), "identification", std::move(findings));
        const auto& overlay = r.identification->overlay;
        // With identification on, the overlay key is present either way, as None when there is no
        // overlay.
        if (overlay) {
            Ref o = made(PyDict_New());
            set(o.get(), "offset", made(PyLong_FromUnsignedLongLong(overlay->offset)));
            set(o.get(), "size", made(PyLong_FromUnsignedLongLong(overlay->size)));
            set(o.get(), "kind", text(OverlayKindName(overlay->kind)));
            set(d.get(), "overlay", std::move(o));
        } else {
            set(d.get(), "overlay", none());
        }
    }
    if (r.userdb) {
        Ref userdb = made(PyDict_New());
        set(userdb.get(), "best", r.userdb->best ? text(*r.userdb->best) : none());
        set(userdb.get(), "matches", textList(r.userdb->matches));
        set(d.get(), "userdb", std::move(userdb));
    }
    if (r.yara) {
        Ref rules = made(PyList_New(0));
        for (const auto& m : r.yara->rules) {
            Ref rule = made(PyDict_New());
            set(rule.get(), "rule", text(m.rule));
            set(rule.get(), "tags", textList(m.tags));
            append(rules.get(), std::move(rule));
        }
        set(d.get(), "yara", std::move(rules));
        if (!r.yara->error.empty()) set(d.get(), "yara_error", text(r.yara->error));
    }
    // The facts keep one writer, the JSON one: their keys are read back from its text.
    std::string facts;
    cli::AppendFactsJsonTail(r, facts);
    if (!facts.empty()) {
        // A tail of ,"a":1 becomes {"a":1}. An empty tail must not get here, as front() needs a
        // character.
        facts.front() = '{';  // the tail's leading comma
        facts += '}';
        const Ref tail = made(DecodeJson(facts));
        // PyDict_Next just returns 0 for a non-dict, so without this check the facts would vanish
        // silently.
        if (!PyDict_Check(tail.get())) {
            PyErr_SetString(PyExc_ValueError, "the facts are not a JSON object");
            throw Failed{};
        }
        PyObject *key = nullptr, *value = nullptr;
        // key and value are borrowed from tail, which outlives the loop. Only d is changed, so the
        // iteration stays valid.
        for (Py_ssize_t at = 0; PyDict_Next(tail.get(), &at, &key, &value);)
            if (PyDict_SetItem(d.get(), key, value) != 0) throw Failed{};
    }
    return d;
}

}  // namespace

PyObject* RecordToPython(const cli::Record& record) {
    try {
        return recordDict(record).release();
    } catch (const Failed&) {
        // Only Failed is caught. A C++ exception such as std::bad_alloc passes on to the caller.
        return nullptr;
    }
}

}  // namespace tessaly::python
