"""The binding layer's argument parser and conversions, through the test module."""
import pytest

import _corvane_bridge_test as t


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: t.probe(1), "probe() missing required argument 'b' (pos 2)"),
        (lambda: t.probe(1, 2, 3, 4), "probe() takes at most 3 positional arguments (4 given)"),
        (lambda: t.probe(1, 2, d=3), "'d' is an invalid keyword argument for probe()"),
        (lambda: t.probe(1, 2, a=3), "argument for probe() given by name ('a') and position (1)"),
        (lambda: t.live_bodies(1), "live_bodies() takes no arguments (1 given)"),
        (lambda: t.int_round_trip(1.5), "argument 'value': 'float' object cannot be interpreted as an integer"),
        (lambda: t.str_round_trip(1), "argument 'value': 'int' object cannot be converted to 'str'"),
        (lambda: t.bytearray_round_trip(b"x"), "argument 'value': 'bytes' object cannot be converted to 'bytearray'"),
        (lambda: t.sequence_length("ab"), "argument 'value': Can't extract `str` to `Vec`"),
        (lambda: t.sequence_length(5), "argument 'value': 'int' object cannot be converted to 'Sequence'"),
    ],
)
def test_argument_errors_are_type_errors_with_their_texts(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


def test_arguments_by_position_and_keyword():
    assert t.probe(1, 2) == (1, 2, None)
    assert t.probe(b=2, a=1, c=3) == (1, 2, 3)
    assert t.probe(1, c=3, b=2) == (1, 2, 3)


class Index:
    def __index__(self):
        return -7


@pytest.mark.parametrize(
    "value",
    [0, 1, -1, True, 2**63 - 1, -(2**63), 2**63, 2**64 - 1, 2**64, -(2**64), 2**127, -(2**128) + 1,
     2**200, -(2**200), 3**500, -(3**500)],
)
def test_integers_round_trip_at_every_width(value):
    assert t.int_round_trip(value) == int(value)
    if value >= 0:
        assert t.uint_round_trip(value) == int(value)


def test_index_protocol_and_negative_unsigned():
    assert t.int_round_trip(Index()) == -7
    with pytest.raises(OverflowError, match="^can't convert negative int to unsigned$"):
        t.uint_round_trip(-1)
    with pytest.raises(OverflowError):
        t.uint_round_trip(-(2**100))


@pytest.mark.parametrize("n", [0, 1, 10_000])
def test_bytearrays_copy(n):
    source = bytearray((i * 7) % 256 for i in range(n))
    out = t.bytearray_round_trip(source)
    assert out == source and out is not source
    if n:
        out[0] ^= 1
        assert out != source


def test_strings_and_sequences():
    assert t.str_round_trip("grüße ✓") == "grüße ✓"
    assert t.sequence_length([1, 2, 3]) == 3
    assert t.sequence_length((1,)) == 1
    assert t.sequence_length([]) == 0
