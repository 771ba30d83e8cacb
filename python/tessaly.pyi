"""Tells how Windows executables were built: each file's record as `tessaly-cli --format json`
writes it, as a dict. A missing or unreadable file is a record (kind "missing", or "not_pe"
when it cannot be read); exceptions are for wrong arguments and unusable signature files."""

import sys
from collections.abc import Iterable, Iterator
from os import PathLike
from types import TracebackType
from typing import Any, Generic, Literal, TypeVar, Union, overload

__version__: str

# str, bytes or os.PathLike, as open() takes them; str is encoded as os.fsencode does.
StrOrBytesPath = Union[str, bytes, PathLike[str], PathLike[bytes]]
# Any object with the buffer protocol (bytes, bytearray, memoryview, array.array, mmap, a
# contiguous NumPy array), as the module takes it.
if sys.version_info >= (3, 12):
    from collections.abc import Buffer
else:
    from typing_extensions import Buffer

# Keys: path, kind ("exe", "dll", "not_pe", "missing"), file_name, file_size, surface_scan,
# specific_info, entry_point, file_offset (all str); header (dict of str) with header=True;
# sections (list of [name, virtual address, virtual size, raw offset, raw size, flags]) with
# sections=True; exports (list of [ordinal, address, name]) and exports_error with exports=True;
# identification (list of {type, name, version, evidence}) and overlay ({offset, size} or None)
# with identify; userdb ({best: str or None, matches: list of str}) with userdb; yara (list of
# {rule, tags}) and yara_error with yara. With facts: format_version (2), size, path_bytes (when
# the path is not UTF-8), compile_time (and compile_time_reason when it is None) and each key
# asked for, None when the file gives nothing for it; the JSON Schema installed as
# share/tessaly/tessaly-facts.schema.json describes them.
Record = dict[str, Any]
# facts: True for --facts, a key name or an iterable of key names (str). A dict, an int or bytes
# raise TypeError naming facts.
FactName = Literal["imports", "resources", "debug_info", "signature", "hashes", "entropy", "mitigations",
                   "anomalies", "similarity", "resource_entries"]
Facts = Union[bool, FactName, Iterable[FactName], None]
# identify=True is --identify; "display" is --identify=display.
Identify = Union[bool, Literal["display"]]

_T = TypeVar("_T", Record, str)

@overload
def analyse(
    path: StrOrBytesPath,
    *,
    header: bool = False,
    sections: bool = False,
    exports: bool = False,
    identify: Identify = False,
    deep: bool = False,
    userdb: StrOrBytesPath | Iterable[StrOrBytesPath] | None = None,
    yara: StrOrBytesPath | None = None,
    yara_timeout: int | None = None,
    facts: Facts = None,
    as_json: Literal[False] = False,
) -> Record:
    """The record of one file, equal to its `tessaly-cli --format json` line with the same
    options; with as_json=True that line itself (without the newline).

    The options are tessaly-cli's: identify (True or "display") adds identification and
    overlay; deep needs identify; userdb (one path or several) adds userdb; yara adds yara and
    yara_error; yara_timeout needs yara. Signature files that cannot be used raise ValueError;
    skipped entries and compiler warnings are a UserWarning."""
@overload
def analyse(
    path: StrOrBytesPath,
    *,
    header: bool = False,
    sections: bool = False,
    exports: bool = False,
    identify: Identify = False,
    deep: bool = False,
    userdb: StrOrBytesPath | Iterable[StrOrBytesPath] | None = None,
    yara: StrOrBytesPath | None = None,
    yara_timeout: int | None = None,
    facts: Facts = None,
    as_json: Literal[True],
) -> str: ...
@overload
def analyse_bytes(
    data: Buffer,
    name: StrOrBytesPath = "",
    *,
    header: bool = False,
    sections: bool = False,
    exports: bool = False,
    identify: Identify = False,
    deep: bool = False,
    userdb: StrOrBytesPath | Iterable[StrOrBytesPath] | None = None,
    yara: StrOrBytesPath | None = None,
    yara_timeout: int | None = None,
    facts: Facts = None,
    as_json: Literal[False] = False,
) -> Record:
    """The record of a file whose bytes are in memory, by the same steps as analyse():
    file_size is len(data), path is name and file_name its last part."""
@overload
def analyse_bytes(
    data: Buffer,
    name: StrOrBytesPath = "",
    *,
    header: bool = False,
    sections: bool = False,
    exports: bool = False,
    identify: Identify = False,
    deep: bool = False,
    userdb: StrOrBytesPath | Iterable[StrOrBytesPath] | None = None,
    yara: StrOrBytesPath | None = None,
    yara_timeout: int | None = None,
    facts: Facts = None,
    as_json: Literal[True],
) -> str: ...

class Scan(Iterator[_T], Generic[_T]):
    """The iterator scan() returns: records in input order; close() stops it early."""

    def __iter__(self) -> Scan[_T]: ...
    def __next__(self) -> _T: ...
    def close(self) -> None:
        """Waits for the files under way and ends the scan."""
    def __enter__(self) -> Scan[_T]: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        tb: TracebackType | None,
    ) -> None: ...

@overload
def scan(
    paths: Iterable[StrOrBytesPath],
    jobs: int = 0,
    *,
    header: bool = False,
    sections: bool = False,
    exports: bool = False,
    identify: Identify = False,
    deep: bool = False,
    userdb: StrOrBytesPath | Iterable[StrOrBytesPath] | None = None,
    yara: StrOrBytesPath | None = None,
    yara_timeout: int | None = None,
    facts: Facts = None,
    as_json: Literal[False] = False,
    db: StrOrBytesPath | None = None,
    rescan: bool = False,
) -> Scan[Record]:
    """Records of many files in the order of paths (read as the workers need more), analysed by
    `jobs` threads (0: one per core), as `tessaly-cli --jobs N` does. Signature files are
    loaded once for the scan. When paths raises, the records of the paths read before it come
    first, then the exception. db: also write every record into that SQLite results store, as
    `tessaly-cli --db` does (unchanged files come from it; rescan=True reads every file); a
    store that cannot be used raises OSError at once, one that fails while writing raises
    OSError after the last record."""
@overload
def scan(
    paths: Iterable[StrOrBytesPath],
    jobs: int = 0,
    *,
    header: bool = False,
    sections: bool = False,
    exports: bool = False,
    identify: Identify = False,
    deep: bool = False,
    userdb: StrOrBytesPath | Iterable[StrOrBytesPath] | None = None,
    yara: StrOrBytesPath | None = None,
    yara_timeout: int | None = None,
    facts: Facts = None,
    as_json: Literal[True],
    db: StrOrBytesPath | None = None,
    rescan: bool = False,
) -> Scan[str]: ...
