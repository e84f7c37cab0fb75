"""Secret and public value classes and their containers."""
import pytest

import py_corvane_client as m

SIGNED = [m.SecretInteger, m.PublicVariableInteger]
UNSIGNED = [m.SecretUnsignedInteger, m.PublicVariableUnsignedInteger]
INTEGER_CLASSES = SIGNED + UNSIGNED


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


def non_zero_classes():
    v = m.Secrets({"x": m.SecretInteger(1)})  # only results carry the non-zero classes; see C++ tests
    return v


LIMITS = [1, 2**8 - 1, 2**8, 2**16 - 1, 2**32 - 1, 2**32, 2**63 - 1, 2**63, 2**64 - 1, 2**64, 2**127,
          2**128 - 1, 2**128, 2**255, 2**256 - 1, 2**256, 2**1000 + 7]


@pytest.mark.parametrize("cls", INTEGER_CLASSES)
@pytest.mark.parametrize("magnitude", LIMITS)
def test_integers_hold_every_width_exactly(cls, magnitude):
    for v in ([magnitude, -magnitude] if cls in SIGNED else [magnitude]):
        o = cls(v)
        assert o.value == v and type(o.value) is int


@pytest.mark.parametrize(
    "build, exception, message",
    [
        (lambda: m.SecretInteger(0), ValueError, "Providing zero as SecretInteger leaks information"),
        (lambda: m.SecretUnsignedInteger(0), ValueError, "Providing zero as SecretUnsignedInteger leaks information"),
        (lambda: m.SecretInteger(False), ValueError, "Providing zero as SecretInteger leaks information"),
        (lambda: m.SecretUnsignedInteger(-1), OverflowError, "can't convert negative int to unsigned"),
        (lambda: m.PublicVariableUnsignedInteger(-1), OverflowError, "can't convert negative int to unsigned"),
        (lambda: m.SecretInteger(1.5), TypeError, "argument 'value': 'float' object cannot be interpreted as an integer"),
        (lambda: m.PublicVariableInteger("1"), TypeError, "argument 'value': 'str' object cannot be interpreted as an integer"),
        (lambda: m.SecretInteger(), TypeError, "SecretInteger() missing required argument 'value' (pos 1)"),
        (lambda: m.SecretInteger(1, 2), TypeError, "SecretInteger() takes at most 1 positional argument (2 given)"),
        (lambda: m.SecretInteger(val=1), TypeError, "'val' is an invalid keyword argument for SecretInteger()"),
        (lambda: m.SecretBlob(b"x"), TypeError, "argument 'value': 'bytes' object cannot be converted to 'bytearray'"),
        (lambda: m.SecretArray([]), ValueError, "empty arrays are not supported"),
        (lambda: m.PublicArray(()), ValueError, "empty arrays are not supported"),
        (lambda: m.SecretArray("ab"), TypeError, "argument 'value': Can't extract `str` to `Vec`"),
        (lambda: m.PublicArray("ab"), TypeError, "argument 'value': Can't extract `str` to `Vec`"),
        (lambda: m.SecretArray(5), TypeError, "argument 'value': 'int' object cannot be converted to 'Sequence'"),
        (lambda: m.SecretArray([5]), ValueError, "invalid secret type 5"),
        (lambda: m.SecretArray([m.PublicVariableInteger(1)]), ValueError, None),
        (lambda: m.PublicArray([1]), ValueError, "invalid public variable type"),
        (lambda: m.PublicArray([m.SecretInteger(1)]), ValueError, "invalid public variable type"),
        (lambda: m.SecretArray([m.SecretArray([m.SecretArray([m.SecretInteger(1), m.SecretInteger(2)]),
                                              m.SecretArray([m.SecretInteger(1)] * 3)])]),
         ValueError, "invalid array"),
        (lambda: m.PublicArray([m.PublicArray([m.PublicVariableInteger(1), m.PublicVariableUnsignedInteger(1)])]),
         ValueError, "invalid array"),
        (lambda: m.Secrets([("a", m.SecretInteger(1))]), TypeError, "argument 'secrets': 'list' object cannot be converted to 'PyDict'"),
        (lambda: m.Secrets({1: m.SecretInteger(1)}), TypeError, "'int' object cannot be converted to 'str'"),
        (lambda: m.Secrets({"a": 5}), ValueError, "invalid secret type 5"),
        (lambda: m.Secrets({"a": None}), ValueError, "invalid secret type None"),
        (lambda: m.Secrets({"a": m.SecretArray([m.SecretInteger(1), m.SecretUnsignedInteger(1)])}), ValueError, "invalid array"),
        (lambda: m.PublicVariables([("a", 1)]), TypeError, "argument 'public_variables': 'list' object cannot be converted to 'PyDict'"),
        (lambda: m.PublicVariables({1: m.PublicVariableInteger(1)}), TypeError, "'int' object cannot be converted to 'str'"),
        (lambda: m.PublicVariables({"a": 5}), ValueError, "invalid public variable type"),
        (lambda: m.PublicVariables({"a": None}), ValueError, "invalid public variable type"),
        (lambda: m.PublicVariables({"a": m.SecretInteger(5)}), ValueError, "invalid public variable type"),
        (lambda: m.PublicVariables({"a": m.PublicArray([m.PublicArray([m.PublicVariableInteger(1)] * 2),
                                                       m.PublicArray([m.PublicVariableInteger(1)])])}),
         ValueError, "invalid array"),
        (lambda: m.PublicVariables({1: 5}), TypeError, "'int' object cannot be converted to 'str'"),
    ],
)
def test_refusals(build, exception, message):
    with pytest.raises(exception) as e:
        build()
    assert type(e.value) is exception
    if message is not None:
        assert str(e.value) == message


def test_constructions():
    assert m.SecretInteger(True).value == 1
    assert m.SecretInteger(value=-5).value == -5
    assert m.SecretInteger(Index(9)).value == 9
    assert m.PublicVariableInteger(0).value == 0
    assert m.PublicVariableUnsignedInteger(0).value == 0
    assert m.PublicVariableInteger(True).value == 1
    assert len(m.SecretArray([m.SecretInteger(1), m.SecretUnsignedInteger(1)])) == 2  # checked only on conversion
    assert len(m.PublicArray([m.PublicVariableInteger(1), m.PublicVariableUnsignedInteger(1)])) == 2
    assert len(m.SecretArray([m.SecretArray([m.SecretInteger(1)] * 2), m.SecretArray([m.SecretInteger(1)] * 3)])) == 2
    assert m.Secrets({}).dict() == {} and m.PublicVariables({}).dict() == {}


@pytest.mark.parametrize("cls", INTEGER_CLASSES)
def test_integer_value_property(cls):
    o = cls(1)
    o.value = 0  # no zero check on assignment
    assert o.value == 0
    o.value = 2**70
    assert o.value == 2**70
    with pytest.raises(TypeError):
        o.value = 1.5
    assert o.value == 2**70
    if cls in UNSIGNED:
        with pytest.raises(OverflowError, match="^can't convert negative int to unsigned$"):
            o.value = -3
        assert o.value == 2**70
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del o.value


@pytest.mark.parametrize("cls", INTEGER_CLASSES)
def test_integer_equality_ordering_and_hash(cls):
    a, b, c = cls(3), cls(3), cls(4)
    assert a == b and not (a != b)
    assert a != c and not (a == c)
    assert not (a == 3) and a != 3
    for other in INTEGER_CLASSES:
        if other is not cls:
            assert not (a == other(3)) and a != other(3)
    for op in ["__lt__", "__le__", "__gt__", "__ge__"]:
        assert getattr(a, op)(b) is NotImplemented
    with pytest.raises(TypeError):
        a < b
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(AttributeError):
        a.other = 1
    assert cls.__text_signature__ == "(value)"


def test_blob():
    source = bytearray(b"gm, builder!")
    blob = m.SecretBlob(source)
    source[0] = 0
    assert blob.value == bytearray(b"gm, builder!")
    out = blob.value
    out[0] = 0
    assert blob.value == bytearray(b"gm, builder!") and type(blob.value) is bytearray
    assert m.SecretBlob(bytearray()).value == bytearray()
    assert blob == m.SecretBlob(bytearray(b"gm, builder!"))
    assert blob != m.SecretBlob(bytearray(b"ready to build!"))
    assert not (blob == bytearray(b"gm, builder!"))
    with pytest.raises(TypeError):
        blob.value = b"bytes"
    assert blob.value == bytearray(b"gm, builder!")
    blob.value = bytearray(b"x")
    assert blob.value == bytearray(b"x")
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del blob.value
    with pytest.raises(TypeError):
        hash(blob)
    with pytest.raises(TypeError):
        blob < blob


@pytest.mark.parametrize("cls, element", [(m.SecretArray, m.SecretInteger), (m.PublicArray, m.PublicVariableInteger)])
def test_arrays(cls, element):
    items = (element(1), element(2))
    from_tuple, from_list = cls(items), cls(list(items))
    assert len(from_tuple) == 2
    first, second = from_tuple.value, from_tuple.value
    assert first == list(items) and first == from_list.value
    assert all(x is not y for x, y in zip(first, second))
    first[0].value = 99
    assert from_tuple.value[0].value == 1
    with pytest.raises(TypeError):
        iter(from_tuple)
    with pytest.raises(TypeError):
        from_tuple[0]
    with pytest.raises(AttributeError):
        from_tuple.value = []
    assert from_tuple == from_tuple and from_tuple != cls(items)  # identity equality
    hash(from_tuple)


def nested(n, leaf):
    v = leaf
    for _ in range(n):
        v = m.SecretArray([v, v])
    return v


@pytest.mark.parametrize("size", [0, 1, 10_000])
def test_secrets_round_trip_nested_arrays_and_blobs(size):
    data = bytearray((i * 31 + 7) % 256 for i in range(size))
    original = {
        "blob": m.SecretBlob(data),
        "int": m.SecretInteger(-(2**255)),
        "uint": m.SecretUnsignedInteger(2**256 - 1),
        "nested": nested(3, m.SecretInteger(5)),
        "blobs": m.SecretArray([m.SecretBlob(data), m.SecretBlob(data)]),
    }
    container = m.Secrets(original)
    out = container.dict()
    assert set(out) == set(original)
    assert out["blob"] == original["blob"] and out["blob"] is not original["blob"]
    assert out["blob"].value == data
    assert out["int"] == original["int"] and out["uint"] == original["uint"]
    level = out["nested"]
    for _ in range(3):
        assert type(level) is m.SecretArray and len(level) == 2
        level = level.value[1]
    assert level == m.SecretInteger(5)
    assert [b.value for b in out["blobs"].value] == [data, data]
    # Changing the objects afterwards changes neither the container nor earlier reads.
    original["int"].value = 1
    out["uint"].value = 1
    assert container.dict()["int"].value == -(2**255)
    assert container.dict()["uint"].value == 2**256 - 1


def test_public_variables_round_trip():
    pv = m.PublicVariables({
        "pub_uinteger": m.PublicVariableUnsignedInteger(1),
        "pub_integer": m.PublicVariableInteger(2),
        "public_array": m.PublicArray([m.PublicVariableInteger(3), m.PublicVariableInteger(4)]),
    })
    d = pv.dict()
    assert sorted(d) == ["pub_integer", "pub_uinteger", "public_array"]
    assert type(d["pub_uinteger"]) is m.PublicVariableUnsignedInteger and d["pub_uinteger"].value == 1
    assert type(d["pub_integer"]) is m.PublicVariableInteger and d["pub_integer"].value == 2
    assert [e.value for e in d["public_array"].value] == [3, 4]
    d["pub_integer"].value = 7
    assert pv.dict()["pub_integer"].value == 2 and pv.dict()["pub_integer"] is not d["pub_integer"]


def test_no_secret_in_any_text():
    secret = 918273645546372819
    for o in [m.SecretInteger(secret), m.SecretUnsignedInteger(secret), m.SecretBlob(bytearray(b"hunter2-secret")),
              m.SecretArray([m.SecretInteger(secret)]), m.Secrets({"s": m.SecretInteger(secret)})]:
        for text in (repr(o), str(o)):
            assert str(secret) not in text and "hunter2" not in text


def test_docs_follow_the_layout():
    for cls in [m.SecretInteger, m.SecretUnsignedInteger, m.SecretBlob, m.SecretArray, m.Secrets,
                m.PublicVariableInteger, m.PublicVariableUnsignedInteger, m.PublicArray, m.PublicVariables]:
        doc = cls.__doc__
        assert "Arguments\n---------\n" in doc and "Example\n-------\n" in doc and ".. code-block:: py3" in doc
    assert "leaks information" in m.SecretInteger.__doc__
    assert "can't convert negative int to unsigned" in m.SecretUnsignedInteger.__doc__
    assert m.SecretInteger.value.__doc__.startswith("Getter and setter for the `value` inside a")
    assert m.SecretArray.value.__doc__.startswith("Getter method for the `value` inside a")
    assert m.Secrets.__text_signature__ == "(secrets)"
    assert m.PublicVariables.__text_signature__ == "(public_variables)"
    assert m.PublicVariables.dict.__text_signature__ == "($self)"
