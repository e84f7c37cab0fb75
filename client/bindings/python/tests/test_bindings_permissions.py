"""ProgramBindings and Permissions."""
import pytest

import py_corvane_client as m

PARTY = "12D3KooWJZdVVKzsLY1H2vyEF4W3mVZJm6AJgJqWcGSYZGoXsHeN"


def test_program_bindings_signatures_and_arguments():
    assert m.ProgramBindings.__text_signature__ == "(program_id)"
    assert m.ProgramBindings.add_input_party.__text_signature__ == "($self, name, id)"
    assert m.ProgramBindings.add_output_party.__text_signature__ == "($self, name, id)"
    b = m.ProgramBindings("")
    assert b.add_input_party("a", PARTY) is None
    assert b.add_output_party(name="a", id=PARTY) is None
    with pytest.raises(TypeError, match="^argument 'id': "):
        b.add_input_party("a", 1)
    with pytest.raises(TypeError, match="^argument 'program_id': "):
        m.ProgramBindings(None)


@pytest.mark.parametrize("bad", ["0", "l", "I", "O", "abc0"])
def test_party_id_refusal(bad):
    b = m.ProgramBindings("p")
    for method in (b.add_input_party, b.add_output_party):
        with pytest.raises(ValueError) as e:
            method("a", bad)
        assert str(e.value) == "parsing party id: Not able to decode base58: Invalid character found"


U, V = "user-u", "user-v"


def test_default_permissions():
    p = m.Permissions.default_for_user(U)
    for q in ["is_retrieve_allowed", "is_update_allowed", "is_delete_allowed",
              "is_retrieve_permissions_allowed", "is_update_permissions_allowed"]:
        assert getattr(p, q)(U) is True and getattr(p, q)(V) is False
    assert p.is_compute_allowed(U, "prog") is False
    with_program = m.Permissions.default_for_user(user_id=U, program="prog")
    assert with_program.is_compute_allowed(U, "prog") and not with_program.is_compute_allowed(U, "other")
    explicit_none = m.Permissions.default_for_user(U, None)
    assert not explicit_none.is_compute_allowed(U, "prog") and explicit_none.is_retrieve_allowed(U)


@pytest.mark.parametrize("add, query", [
    ("add_retrieve_permissions", "is_retrieve_allowed"),
    ("add_update_permissions", "is_update_allowed"),
    ("add_delete_permissions", "is_delete_allowed"),
])
def test_grants_are_unions_and_leave_ownership(add, query):
    p = m.Permissions.default_for_user(U)
    getattr(p, add)({V})
    getattr(p, add)({V})
    getattr(p, add)(set())
    assert getattr(p, query)(V) and getattr(p, query)(U)
    assert not p.is_retrieve_permissions_allowed(V) and not p.is_update_permissions_allowed(V)
    for wrong in [[V], frozenset([V]), (V,)]:
        with pytest.raises(TypeError):
            getattr(p, add)(wrong)
    before = getattr(p, query)("")
    with pytest.raises(TypeError):
        getattr(p, add)({"", 1})
    assert getattr(p, query)("") == before


def test_compute_grants_replace_per_user():
    p = m.Permissions.default_for_user(U)
    p.add_compute_permissions({V: {"p1"}})
    p.add_compute_permissions(compute={V: {"p2"}})
    assert not p.is_compute_allowed(V, "p1") and p.is_compute_allowed(V, "p2")
    p.add_compute_permissions({V: set()})
    assert not p.is_compute_allowed(V, "p2")
    with pytest.raises(TypeError):
        p.add_compute_permissions({V: ["p"]})
    with pytest.raises(TypeError):
        p.add_compute_permissions({1: {"p"}})
    with pytest.raises(TypeError):
        p.is_compute_allowed(V)


def test_empty_user_id_and_docs():
    p = m.Permissions.default_for_user("")
    assert p.is_retrieve_allowed("") and p.is_update_permissions_allowed("")
    assert m.Permissions.__doc__.startswith("This is a :py:class:`Permissions` class used to\nmanage permissions")
    assert m.Permissions.default_for_user.__text_signature__ == "(user_id, program=None)"
    assert m.Permissions.is_compute_allowed.__text_signature__ == "($self, user_id, program)"
    assert "Default user is always allowed: True" in m.Permissions.is_delete_allowed.__doc__


class ReentrantSet(set):
    """A set whose iteration calls back into the Permissions object being changed."""

    def __init__(self, items, target, call):
        super().__init__(items)
        self.target, self.call, self.seen = target, call, None

    def __iter__(self):
        try:
            self.call(self.target)
        except RuntimeError as e:
            self.seen = str(e)
        return super().__iter__()


@pytest.mark.parametrize("call, message", [
    (lambda p: p.is_retrieve_allowed(U), "Already mutably borrowed"),
    (lambda p: p.add_update_permissions({V}), "Already borrowed"),
])
def test_reentrant_calls_meet_the_borrow_flag(call, message):
    p = m.Permissions.default_for_user(U)
    s = ReentrantSet({V}, p, call)
    p.add_retrieve_permissions(s)
    assert s.seen == message
    assert p.is_retrieve_allowed(V)
