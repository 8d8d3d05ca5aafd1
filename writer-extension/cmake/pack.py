"""Packs the Writer extension's folder into its package (.oxt).

Every member is stored, dated 1980-01-01 00:00:00 with the Unix mode 0644,
in byte order of the names, with no folder entries and no comment, so the
same files always give the same bytes.

    pack.py SOURCE-FOLDER PACKAGE
"""

import os
import sys
import zipfile

MEMBERS = (
    "Addons.xcu",
    "Jobs.xcu",
    "META-INF/manifest.xml",
    "description-en.txt",
    "description.xml",
    "pythonpath/scrivela/__init__.py",
    "pythonpath/scrivela/context_menu.py",
    "pythonpath/scrivela/document.py",
    "pythonpath/scrivela/fields.py",
    "pythonpath/scrivela/richtext.py",
    "pythonpath/scrivela/service.py",
    "pythonpath/scrivela/undo.py",
    "pythonpath/scrivela/words.py",
    "scrivela_job.py",
)
DATE = (1980, 1, 1, 0, 0, 0)
UNIX = 3
REGULAR_FILE = 0o100000


def pack(source, package):
    part = package + ".part"
    with zipfile.ZipFile(part, "w", zipfile.ZIP_STORED) as archive:
        for name in sorted(MEMBERS, key=lambda member: member.encode("utf-8")):
            with open(os.path.join(source, name), "rb") as member:
                data = member.read()
            info = zipfile.ZipInfo(name, DATE)
            info.compress_type = zipfile.ZIP_STORED
            info.create_system = UNIX
            info.external_attr = (REGULAR_FILE | 0o644) << 16
            archive.writestr(info, data)
    os.replace(part, package)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    pack(sys.argv[1], sys.argv[2])
