"""Tells how Windows executables were built: each file's record as `tessaly-cli --format json`
writes it, as a dict. A missing or unreadable file is a record (kind "missing", or "not_pe"
when it cannot be read); exceptions are for wrong arguments only."""

from collections.abc import Iterable, Iterator
from os import PathLike
from types import TracebackType
from typing import Any, Generic, Literal, TypeVar, Union, overload

__version__: str

# str, bytes or os.PathLike, as open() takes them; str is encoded as os.fsencode does.
StrOrBytesPath = Union[str, bytes, PathLike[str], PathLike[bytes]]
# bytes, bytearray, memoryview or any other contiguous buffer.
Buffer = Union[bytes, bytearray, memoryview]

# Keys: path, kind ("exe", "dll", "not_pe", "missing"), file_name, file_size, surface_scan,
# specific_info, entry_point, file_offset (all str); header (dict of str) with header=True;
# sections (list of [name, virtual address, virtual size, raw offset, raw size, flags]) with
# sections=True; exports (list of [ordinal, address, name]) and exports_error with exports=True.
Record = dict[str, Any]

_T = TypeVar("_T", Record, str)

@overload
def analyse(
    path: StrOrBytesPath,
    *,
    header: bool = False,
    sections: bool = False,
    exports: bool = False,
    identify: bool = False,
    as_json: Literal[False] = False,
) -> Record:
    """The record of one file, equal to its `tessaly-cli --format json` line with the same
    options; with as_json=True that line itself (without the newline).

    identify=True adds the keys identification and overlay, as tessaly-cli --identify."""
@overload
def analyse(
    path: StrOrBytesPath,
    *,
    header: bool = False,
    sections: bool = False,
    exports: bool = False,
    identify: bool = False,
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
    identify: bool = False,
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
    identify: bool = False,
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
    identify: bool = False,
    as_json: Literal[False] = False,
) -> Scan[Record]:
    """Records of many files in the order of paths (read as the workers need more), analysed by
    `jobs` threads (0: one per core), as `tessaly-cli --jobs N` does."""
@overload
def scan(
    paths: Iterable[StrOrBytesPath],
    jobs: int = 0,
    *,
    header: bool = False,
    sections: bool = False,
    exports: bool = False,
    identify: bool = False,
    as_json: Literal[True],
) -> Scan[str]: ...
