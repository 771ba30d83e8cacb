#include "JsonObjects.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

namespace tessaly::python {

namespace {

// Keys repeat from record to record: each distinct one is made once and shared, as json shares
// them within one call. Bounded, since facts can carry keys taken from a file (string tables).
class KeyCache {
public:
    // A new reference, or nullptr when the key is not cached (and is not added).
    PyObject* find(std::string_view key) const {
        const auto it = keys_.find(key);
        if (it == keys_.end()) return nullptr;
        Py_INCREF(it->second);
        return it->second;
    }
    // key: a plain ASCII str made from these bytes. Kept for good (as are the module's statics).
    void add(std::string_view bytes, PyObject* key) {
        if (keys_.size() >= kMaxKeys || bytes.size() > kMaxKeyBytes) return;
        Py_INCREF(key);
        // The str's own bytes outlive the entry.
        keys_.emplace(std::string_view(static_cast<const char*>(PyUnicode_DATA(key)), bytes.size()), key);
    }

private:
    static constexpr std::size_t kMaxKeys = 4096, kMaxKeyBytes = 64;
    std::unordered_map<std::string_view, PyObject*> keys_;
};

bool isHex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

unsigned hexValue(const char* p) {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether eight bytes are all plain ASCII inside a string: none a quote, a backslash, a control
// or above 0x7F (the usual zero-byte tests on a word; a false alarm only means a slower look).
bool plainAsciiWord(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const auto zeroIn = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
    return ((w & highs) | ((w - ones * 0x20) & ~w & highs) | zeroIn(w ^ (ones * '"')) | zeroIn(w ^ (ones * '\\'))) == 0;
}

// One parse, over the UTF-8 bytes; the grammar and the conversions are those of CPython's
// Modules/_json.c (scan_once_unicode, scanstring_unicode, _match_number_unicode) with strict
// strings, so that where this reader gives a value, json gives an equal one of the same types.
class Reader {
public:
    Reader(std::string_view text, KeyCache& keys) : p_(text.data()), end_(text.data() + text.size()), keys_(keys) {}

    PyObject* value() {
        if (p_ == end_) return nullptr;
        switch (*p_) {
            case '"': return string(false);
            case '{': return object();
            case '[': return array();
            case 'n': return constant("null", Py_None);
            case 't': return constant("true", Py_True);
            case 'f': return constant("false", Py_False);
            default:
                if (*p_ == '-' || isDigit(*p_)) return number();
                return nullptr;  // NaN, Infinity, -Infinity and errors: json's own
        }
    }

private:
    static constexpr int kMaxDepth = 200;

    void skipSpace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    PyObject* constant(const char* word, PyObject* value) {
        const std::size_t n = std::strlen(word);
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return nullptr;
        p_ += n;
        Py_INCREF(value);
        return value;
    }

    PyObject* object() {
        if (++depth_ > kMaxDepth) return nullptr;
        ++p_;
        PyObject* dict = PyDict_New();
        if (!dict) return nullptr;
        skipSpace();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            --depth_;
            return dict;
        }
        for (;;) {
            if (p_ == end_ || *p_ != '"') return drop(dict);
            PyObject* key = string(true);
            if (!key) return drop(dict);
            skipSpace();
            if (p_ == end_ || *p_ != ':') {
                Py_DECREF(key);
                return drop(dict);
            }
            ++p_;
            skipSpace();
            PyObject* item = value();
            if (!item) {
                Py_DECREF(key);
                return drop(dict);
            }
            const int failed = PyDict_SetItem(dict, key, item);
            Py_DECREF(key);
            Py_DECREF(item);
            if (failed) return drop(dict);
            skipSpace();
            if (p_ == end_) return drop(dict);
            if (*p_ == '}') break;
            if (*p_ != ',') return drop(dict);
            ++p_;
            skipSpace();
        }
        ++p_;
        --depth_;
        return dict;
    }

    PyObject* array() {
        if (++depth_ > kMaxDepth) return nullptr;
        ++p_;
        PyObject* list = PyList_New(0);
        if (!list) return nullptr;
        skipSpace();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            --depth_;
            return list;
        }
        for (;;) {
            PyObject* item = value();
            if (!item) return drop(list);
            const int failed = PyList_Append(list, item);
            Py_DECREF(item);
            if (failed) return drop(list);
            skipSpace();
            if (p_ == end_) return drop(list);
            if (*p_ == ']') break;
            if (*p_ != ',') return drop(list);
            ++p_;
            skipSpace();
        }
        ++p_;
        --depth_;
        return list;
    }

    static PyObject* drop(PyObject* container) {
        Py_DECREF(container);
        return nullptr;
    }

    // p_ at the opening quote.
    PyObject* string(bool key) {
        const char* const start = ++p_;
        bool ascii = true;
        while (p_ != end_) {
            while (end_ - p_ >= 8 && plainAsciiWord(p_)) p_ += 8;
            if (p_ == end_) break;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"' || c == '\\') break;
            if (c < 0x20) return nullptr;  // json's strict strings refuse raw controls
            ascii &= c < 0x80;
            ++p_;
        }
        if (p_ == end_) return nullptr;
        if (*p_ == '\\') return escapedString(start);
        const std::string_view bytes(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        if (!ascii) return decodeRun(bytes);
        if (key)
            if (PyObject* cached = keys_.find(bytes)) return cached;
        PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(bytes.size()), 127);
        if (!text) return nullptr;
        std::memcpy(PyUnicode_1BYTE_DATA(text), bytes.data(), bytes.size());
        if (key) keys_.add(bytes, text);
        return text;
    }

    // Bytes that are no valid UTF-8 become lone surrogates, as the line decoded with
    // surrogateescape has them: cutting the line at ASCII bytes cannot change that.
    static PyObject* decodeRun(std::string_view bytes) {
        return PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
    }

    bool appendRun(std::string_view bytes) {
        bool ascii = true;
        for (const char c : bytes) ascii &= static_cast<unsigned char>(c) < 0x80;
        if (ascii) {
            for (const char c : bytes) chars_.push_back(static_cast<unsigned char>(c));
            return true;
        }
        PyObject* part = decodeRun(bytes);
        if (!part) return false;
        const int kind = PyUnicode_KIND(part);
        const void* data = PyUnicode_DATA(part);
        for (Py_ssize_t i = 0, n = PyUnicode_GET_LENGTH(part); i < n; ++i) chars_.push_back(PyUnicode_READ(kind, data, i));
        Py_DECREF(part);
        return true;
    }

    // From start to the closing quote, with p_ at the first backslash.
    PyObject* escapedString(const char* start) {
        chars_.clear();
        const char* run = start;
        for (;;) {
            if (p_ == end_) return nullptr;
            const auto c = static_cast<unsigned char>(*p_);
            if (c < 0x20) return nullptr;
            if (c != '"' && c != '\\') {
                ++p_;
                continue;
            }
            if (!appendRun(std::string_view(run, static_cast<std::size_t>(p_ - run)))) return nullptr;
            if (c == '"') break;
            if (end_ - p_ < 2) return nullptr;
            const char e = p_[1];
            p_ += 2;
            switch (e) {
                case '"': chars_.push_back('"'); break;
                case '\\': chars_.push_back('\\'); break;
                case '/': chars_.push_back('/'); break;
                case 'b': chars_.push_back('\b'); break;
                case 'f': chars_.push_back('\f'); break;
                case 'n': chars_.push_back('\n'); break;
                case 'r': chars_.push_back('\r'); break;
                case 't': chars_.push_back('\t'); break;
                case 'u': {
                    if (end_ - p_ < 4 || !isHex(p_[0]) || !isHex(p_[1]) || !isHex(p_[2]) || !isHex(p_[3])) return nullptr;
                    Py_UCS4 u = hexValue(p_);
                    p_ += 4;
                    // A high surrogate and a low one, both escaped, are one character; json
                    // looks for the second only when more follows it.
                    if (u >= 0xD800 && u <= 0xDBFF && end_ - p_ > 6 && p_[0] == '\\' && p_[1] == 'u') {
                        if (!isHex(p_[2]) || !isHex(p_[3]) || !isHex(p_[4]) || !isHex(p_[5])) return nullptr;
                        const Py_UCS4 low = hexValue(p_ + 2);
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                            p_ += 6;
                        }
                    }
                    chars_.push_back(u);
                    break;
                }
                default: return nullptr;
            }
            run = p_;
        }
        ++p_;
        return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, chars_.data(), static_cast<Py_ssize_t>(chars_.size()));
    }

    PyObject* number() {
        const char* const start = p_;
        const char* q = p_;
        if (*q == '-') {
            ++q;
            if (q == end_) return nullptr;
        }
        if (*q >= '1' && *q <= '9') {
            ++q;
            while (q != end_ && isDigit(*q)) ++q;
        } else if (*q == '0') {
            ++q;
        } else {
            return nullptr;
        }
        bool isFloat = false;
        if (end_ - q > 1 && *q == '.' && isDigit(q[1])) {
            isFloat = true;
            q += 2;
            while (q != end_ && isDigit(*q)) ++q;
        }
        if (q != end_ && (*q == 'e' || *q == 'E')) {
            const char* e = q + 1;
            if (e != end_ && (*e == '+' || *e == '-')) ++e;
            const char* digits = e;
            while (e != end_ && isDigit(*e)) ++e;
            if (e != digits) {
                isFloat = true;
                q = e;
            }
        }
        p_ = q;
        const std::string text(start, static_cast<std::size_t>(q - start));
        if (!isFloat) {
            const bool negative = text[0] == '-';
            if (text.size() - negative <= 18) {  // fits a long long
                long long v = 0;
                for (std::size_t i = negative; i < text.size(); ++i) v = v * 10 + (text[i] - '0');
                return PyLong_FromLongLong(negative ? -v : v);
            }
            return PyLong_FromString(text.c_str(), nullptr, 10);
        }
        const double v = PyOS_string_to_double(text.c_str(), nullptr, nullptr);
        if (v == -1.0 && PyErr_Occurred()) return nullptr;
        return PyFloat_FromDouble(v);
    }

    const char* p_;
    const char* const end_;
    KeyCache& keys_;
    int depth_ = 0;
    std::u32string chars_;  // an escaped string's characters
};

static_assert(sizeof(char32_t) == sizeof(Py_UCS4));

}  // namespace

// Only ever used with the GIL held.
static KeyCache& keyCache() {
    static KeyCache* const keys = new KeyCache;
    return *keys;
}

PyObject* JsonToPython(std::string_view text) {
    Reader reader(text, keyCache());
    return reader.value();
}

PyObject* CachedKey(std::string_view ascii) {
    if (PyObject* cached = keyCache().find(ascii)) return cached;
    PyObject* key = PyUnicode_New(static_cast<Py_ssize_t>(ascii.size()), 127);
    if (!key) return nullptr;
    std::memcpy(PyUnicode_1BYTE_DATA(key), ascii.data(), ascii.size());
    keyCache().add(ascii, key);
    return key;
}

PyObject* DecodeJson(std::string_view text) {
    if (PyObject* value = JsonToPython(text)) return value;
    if (PyErr_Occurred()) return nullptr;
    static PyObject* scanOnce = nullptr;  // kept for good, made on the first text declined
    if (!scanOnce) {
        PyObject* decoder = PyImport_ImportModule("json.decoder");
        if (!decoder) return nullptr;
        PyObject* made = PyObject_CallMethod(decoder, "JSONDecoder", nullptr);
        Py_DECREF(decoder);
        if (!made) return nullptr;
        scanOnce = PyObject_GetAttrString(made, "scan_once");
        Py_DECREF(made);
        if (!scanOnce) return nullptr;
    }
    PyObject* line = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
    if (!line) return nullptr;
    PyObject* found = PyObject_CallFunction(scanOnce, "On", line, Py_ssize_t{0});
    Py_DECREF(line);
    if (!found) return nullptr;
    PyObject* value = PyTuple_GetItem(found, 0);  // (value, end)
    Py_XINCREF(value);
    Py_DECREF(found);
    return value;
}

}  // namespace tessaly::python
