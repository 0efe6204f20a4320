"""QuorvixSDK.pyi against the module: the same functions with the same parameters and
defaults, the same constants, and the configuration record's keys."""
import ast
import inspect
import os
import types
import unittest

import QuorvixSDK as q
import support

STUB = os.path.join(os.path.dirname(__file__), "..", "..", "python", "QuorvixSDK.pyi")


def stub_contents():
    tree = ast.parse(open(STUB).read(), STUB)
    functions, constants, records = {}, set(), {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            args = node.args
            names = [a.arg for a in args.args]
            defaults = [ast.literal_eval(d) for d in args.defaults]
            functions[node.name] = (names, dict(zip(names[len(names) - len(defaults):], defaults)))
        elif isinstance(node, ast.AnnAssign) and ast.unparse(node.annotation) == "Final[int]":
            constants.add(node.target.id)
        elif isinstance(node, ast.ClassDef):
            records[node.name] = [s.target.id for s in node.body if isinstance(s, ast.AnnAssign)]
    return functions, constants, records


class Stub(unittest.TestCase):
    def test_stub_matches_module(self):
        functions, constants, records = stub_contents()
        module_functions = {n: getattr(q, n) for n in dir(q)
                            if callable(getattr(q, n)) and not isinstance(getattr(q, n), type)}
        module_constants = {n for n in dir(q) if isinstance(getattr(q, n), int)
                            and not n.startswith("_")}
        self.assertEqual(set(functions), set(module_functions))
        self.assertEqual(constants, module_constants)
        for name, (params, defaults) in functions.items():
            with self.subTest(function=name):
                signature = inspect.signature(module_functions[name])
                self.assertEqual(params, list(signature.parameters))
                self.assertEqual(defaults, {p.name: p.default for p in signature.parameters.values()
                                            if p.default is not inspect.Parameter.empty})
        self.assertFalse([n for n in dir(q) if not n.startswith("_") and n not in functions
                          and n not in constants
                          and not isinstance(getattr(q, n), types.ModuleType)])
        code, cfg = q.Py_Quorvix_getSensorCfg(support.unopened_handle())
        self.assertEqual(records["CameraCfg"], list(cfg))


if __name__ == "__main__":
    unittest.main()
