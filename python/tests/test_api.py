"""The package as help() and editors see it: every public name documented, each model's
parameters explained from the method registry's table, and type stubs that name what the module
has, with the same parameters."""
import ast
import inspect
import pathlib
import pydoc

import bgmodels
from bgmodels import cdnet, sweep

STUBS = pathlib.Path(bgmodels.__file__).with_name("__init__.pyi")
MODELS = {"FGD": bgmodels.createBackgroundSubtractorFGD,
          "GaussianMixture": bgmodels.createBackgroundSubtractorGMM}


def public(obj):
    return [name for name in dir(obj) if not name.startswith("_")]


def test_every_public_name_has_a_docstring():
    undocumented = []
    for module in (bgmodels, cdnet, sweep):
        if not (module.__doc__ or "").strip():
            undocumented.append(module.__name__)
    for owner, names in [(bgmodels, bgmodels.__all__), (cdnet, cdnet.__all__)]:
        for name in names:
            obj = getattr(owner, name)
            if not (obj.__doc__ or "").strip():
                undocumented.append(f"{owner.__name__}.{name}")
            if inspect.isclass(obj) and obj is not bgmodels.error:
                for member in public(obj):
                    doc = getattr(obj, member).__doc__ or ""
                    if not doc.strip():
                        undocumented.append(f"{owner.__name__}.{name}.{member}")
    assert not undocumented


def test_help_explains_every_parameter_with_its_type_range_and_default():
    for name, factory in MODELS.items():
        cls = getattr(bgmodels, name)
        text = pydoc.render_doc(cls, renderer=pydoc.plaintext)
        lines = [line.lstrip(" |") for line in text.splitlines()]
        for param, value in factory().params.items():
            line = next((l for l in lines if l.split()[:1] == [param]), None)
            assert line, f"help({name}) has no line for {param}"
            assert f"(default {value:g})" in line.replace(".0)", ")"), line
            assert line.split("): ", 1)[1].strip(), f"{param} has no help: {line}"
        assert "apply(image, fgmask=None, learningRate=-1) -> fgmask" in text
    fgd = " ".join(pydoc.render_doc(bgmodels.createBackgroundSubtractorFGD,
                                    renderer=pydoc.plaintext).split())
    assert "perform_morphing int in 0..100 (default 1)" in fgd
    for words in ("at 640 x 480 and above nothing changes", "perform_morphing and minArea",
                  "floor(perform_morphing * s)", "s = sqrt(W * H / (640 * 480))"):
        assert words in fgd, words


def stub_tree():
    tree = ast.parse(STUBS.read_text())
    classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    functions = {n.name: n for n in tree.body if isinstance(n, ast.FunctionDef)}
    return classes, functions


def members(node):
    return {n.name: n for n in node.body if isinstance(n, ast.FunctionDef)}


def keyword_names(function):
    return [a.arg for a in function.args.kwonlyargs]


def test_the_stubs_name_every_public_class_function_method_and_parameter():
    classes, functions = stub_tree()
    assert set(classes) | set(functions) == set(bgmodels.__all__) - {"cdnet", "__version__"}
    for name, factory in MODELS.items():
        stub = members(classes[name])
        assert set(stub) - {"__init__"} == set(public(getattr(bgmodels, name))), name
        params = list(factory().params)
        assert keyword_names(stub["__init__"]) == params, name
        assert keyword_names(functions[factory.__name__]) == params, factory.__name__
        assert [a.arg for a in stub["apply"].args.args] == ["self", "image", "fgmask",
                                                              "learningRate"]
    scene = members(classes["Scene"])
    assert set(scene) - {"__init__"} == set(public(bgmodels.Scene))
    assert [a.arg for a in scene["__init__"].args.args] == ["self", "preset", "seed", "width",
                                                            "height"]
    assert [a.arg for a in functions["score"].args.args] == ["mask", "groundtruth", "roi"]
    assert STUBS.with_name("py.typed").is_file()
