"""Tells how Windows executables were built: each file's record as `tessaly-cli --format json`
writes it, as a dict. A missing or unreadable file is a record (kind "missing", or "not_pe"
when it cannot be read); exceptions are for wrong arguments only."""

from collections.abc import Iterable, Iterator
from os import PathLike
from types import TracebackType
from typing import Any, Union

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

def analyse(
    path: StrOrBytesPath,
    *,
    header: bool = False,
    sections: bool = False,
    exports: bool = False,
    identify: bool = False,
) -> Record:
    """The record of one file, equal to its `tessaly-cli --format json` line with the same options.

    identify=True raises NotImplementedError in this build."""

def analyse_bytes(
    data: Buffer,
    name: StrOrBytesPath = "",
    *,
    header: bool = False,
    sections: bool = False,
    exports: bool = False,
    identify: bool = False,
) -> Record:
    """The record of a file whose bytes are in memory, by the same steps as analyse():
    file_size is len(data), path is name and file_name its last part."""

class Scan(Iterator[Record]):
    """The iterator scan() returns: records in input order; close() stops it early."""

    def __iter__(self) -> Scan: ...
    def __next__(self) -> Record: ...
    def close(self) -> None:
        """Waits for the files under way and ends the scan."""
    def __enter__(self) -> Scan: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        tb: TracebackType | None,
    ) -> None: ...

def scan(
    paths: Iterable[StrOrBytesPath],
    jobs: int = 0,
    *,
    header: bool = False,
    sections: bool = False,
    exports: bool = False,
    identify: bool = False,
) -> Scan:
    """Records of many files in the order of paths (read as the workers need more), analysed by
    `jobs` threads (0: one per core), as `tessaly-cli --jobs N` does."""
