#!/usr/bin/env python3
"""The folder order check (scripts/layers) on small fixture trees."""
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "layers")
loader = importlib.machinery.SourceFileLoader("layers", SCRIPT)
spec = importlib.util.spec_from_loader("layers", loader)
layers = importlib.util.module_from_spec(spec)
loader.exec_module(layers)


def tree(files):
    root = tempfile.mkdtemp(prefix="layers-test-")
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)
    return root


class Layers(unittest.TestCase):
    def test_cases(self):
        # (file, its text, the faults expected of it)
        cases = [
            ("app/link/link.cpp", '#include "app/shell/shell.hpp"\n#include "protocol/json.hpp"\n', []),
            ("app/shell/shell.hpp", '#pragma once\n#include "app/link/link.hpp"\n',
             ['app/shell/shell.hpp:2: #include "app/link/link.hpp": app/shell may not include app/link, '
              'which stands above it']),
            ("app/codec/codec.cpp", '#include "app/url/url.hpp"\n',
             ['app/codec/codec.cpp:1: #include "app/url/url.hpp": app/codec may not include app/url, '
              'which stands beside it']),
            ("app/menu/menu.cpp", '#include "app/menu/menu.hpp"\n#include <app/gtk/gtk_menu.hpp>\n', []),
            ("app/main.cpp", '#include "app/bridge/bridge.hpp"\n#include "app/connection.hpp"\n', []),
            ("app/bridge/bridge.cpp", '  #  include "app/connection.hpp"\n',
             ['app/bridge/bridge.cpp:1: #include "app/connection.hpp": app/bridge may not include '
              'app/main, which stands above it']),
            ("app/newplace/thing.cpp", '#include "app/shell/shell.hpp"\n',
             ["app/newplace/thing.cpp: the folder app/newplace has no place in the app's list of levels"]),
            ("app/tests/everything_test.cpp", '#include "app/main.hpp"\n#include "daemon/core/hub.hpp"\n', []),
            ("app/ui/src/anything.ts", 'import "app/bridge";\n', []),
            ("store/store.cpp", '#include "protocol/json.hpp"\n#include "git/repo.hpp"\n',
             ['store/store.cpp:2: #include "git/repo.hpp": store may not include git, which stands beside it']),
            ("protocol/frame.cpp", '#include "files/read.hpp"\n// #include "daemon/hub.hpp"\n',
             ['protocol/frame.cpp:1: #include "files/read.hpp": protocol may not include files, which '
              'stands above it']),
            ("daemon/core/hub.cpp", '#include "app/codec/codec.hpp"\n#include "fmt/format.h"\n',
             ['daemon/core/hub.cpp:1: #include "app/codec/codec.hpp": daemon stands below app']),
            ("daemon/tests/hub_test.cpp", '#include "app/codec/codec.hpp"\n#include "tests/received.hpp"\n', []),
            ("tests/wire.hpp", '#include "app/codec/codec.hpp"\n', []),
            ("bench/run.cpp", '#include "tests/wire.hpp"\n', []),
            ("tests/helper.hpp", '#include "bench/measure.hpp"\n',
             ['tests/helper.hpp:1: #include "bench/measure.hpp": tests may not include bench, which stands '
              'above it']),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                root = tree({path: text})
                self.assertEqual(layers.check(root), expected)

    def test_exit_status_and_report(self):
        root = tree({"app/link/link.cpp": '#include "app/shell/shell.hpp"\n'})
        clean = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        self.assertEqual((clean.returncode, clean.stderr), (0, ""))
        root = tree({"app/look/look.hpp": '#include "app/gtk/gtk_shell.hpp"\n'})
        faulty = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        self.assertEqual(faulty.returncode, 1)
        self.assertEqual(faulty.stderr, 'layers: app/look/look.hpp:1: #include "app/gtk/gtk_shell.hpp": app/look '
                                        'may not include app/gtk, which stands above it\n')


if __name__ == "__main__":
    unittest.main()
