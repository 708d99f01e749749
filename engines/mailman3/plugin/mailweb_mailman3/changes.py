"""The plugin's writes: a list's member changes in one request, and so in
one transaction of Mailman's (the REST request commits when it succeeds and
rolls back when it fails): either every line took effect or none did."""

from mailman.config import config
from mailman.interfaces.action import Action
from mailman.interfaces.address import InvalidEmailAddressError
from mailman.interfaces.member import (
    AlreadySubscribedError, MemberRole, SubscriptionEvent)
from mailman.interfaces.usermanager import IUserManager
from mailman.model.address import Address
from mailman.model.bans import Ban
from mailman.model.member import Member
from mailman.model.preferences import Preferences
from mailman.model.user import User
from mailman.utilities.datetime import now
from sqlalchemy import or_
from sqlalchemy.orm import aliased
from zope.component import getUtility
from zope.event import notify


def _chunks(items, size=500):
    for i in range(0, len(items), size):
        yield items[i:i + size]


def _subscribed(store, mlist, emails):
    """Which of `emails` (lower case) are members of the list already."""
    found = set()
    for chunk in _chunks(sorted(emails)):
        query = (store.query(Address.email)
                 .join(Member, Member.address_id == Address.id)
                 .filter(Member.list_id == mlist.list_id,
                         Member.role == MemberRole.member,
                         Address.email.in_(chunk)))
        found.update(email for email, in query)
    return found


def _members_of(store, mlist, emails):
    """The list's members (role member) subscribed as one of `emails`
    (lower case), by address or as a user through the preferred address."""
    preferred = aliased(Address)
    found = []
    for chunk in _chunks(sorted(emails)):
        found += (store.query(Member)
                  .join(Address, Member.address_id == Address.id)
                  .filter(Member.list_id == mlist.list_id,
                          Member.role == MemberRole.member,
                          Address.email.in_(chunk))).all()
        found += (store.query(Member)
                  .join(User, Member.user_id == User.id)
                  .join(preferred, User._preferred_address_id == preferred.id)
                  .filter(Member.list_id == mlist.list_id,
                          Member.role == MemberRole.member,
                          Member.address_id.is_(None),
                          preferred.email.in_(chunk))).all()
    return found


def _subscriber(store, mlist):
    """A function that subscribes one address to the list as a member.

    Mailman's own subscribe checks each address against the bans with five
    queries; a list and site without bans (the usual case) need none of
    them, so then the member is made as Mailman makes it, with the same
    event. With bans, every address goes through Mailman's own subscribe.
    """
    banned = (store.query(Ban)
              .filter(or_(Ban.list_id == mlist.list_id, Ban.list_id.is_(None)))
              .count())
    if banned:
        return lambda address: mlist.subscribe(
            address, MemberRole.member, send_welcome_message=False)

    def subscribe(address):
        if address.email == mlist.posting_address:
            raise InvalidEmailAddressError('List posting address not allowed')
        member = Member(role=MemberRole.member, list_id=mlist.list_id,
                        subscriber=address)
        member.preferences = Preferences()
        store.add(member)
        notify(SubscriptionEvent(mlist, member, send_welcome_message=False))
        return member
    return subscribe


class Refused(Exception):
    """A change Mailman refused; the whole request is rolled back."""


def change_members(mlist, additions, removals):
    """Unsubscribes `removals` (addresses; one not subscribed is no error),
    then subscribes `additions` ((address, name) pairs) as Mailman's REST
    subscription does with every pre_ flag set and no welcome message: the
    address (and a user for it) made when new, marked verified, and
    subscribed by address. An address already subscribed is kept as it is;
    a name given replaces the address's stored one. A new member who is
    among the list's accepted non-members (the posters) gets moderation
    "accept" of their own. Returns counts of what changed."""
    store = config.db.store
    removed = 0
    if removals:
        members = _members_of(store, mlist, {e.lower() for e in removals})
        # As Mailman's mass unsubscription does, member by member (each with
        # its event), but found in two queries and written in one flush.
        with store.no_autoflush:
            for member in members:
                member.unsubscribe()
        removed = len(members)
    users = getUtility(IUserManager)
    posters = {p.lower() for p in (mlist.accept_these_nonmembers or [])
               if isinstance(p, str)}
    wanted = {}
    for email, name in additions:
        wanted.setdefault(email.lower(), (email, name))
    # One query for the addresses Mailman knows, rather than one per line.
    known = {}
    for chunk in _chunks(sorted(wanted)):
        for address in store.query(Address).filter(Address.email.in_(chunk)):
            known[address.email] = address
    subscribed = _subscribed(store, mlist, list(wanted))
    subscribe = _subscriber(store, mlist)
    added = renamed = 0
    # Each line's own queries would otherwise flush every pending row first;
    # the lines are distinct addresses, so no line needs another's rows.
    with store.no_autoflush:
        fresh = {key: users.create_address(email, name)
                 for key, (email, name) in wanted.items() if key not in known}
        store.flush()  # one write of the new addresses gives them their ids
        for key, (email, name) in wanted.items():
            address = known.get(key) or fresh[key]
            if key in subscribed:
                continue  # kept as it is, its name included
            try:
                member = subscribe(address)
            except AlreadySubscribedError:
                continue
            except Exception as error:
                raise Refused('subscribing {}: {}'.format(email, error))
            if key in known and name and address.display_name != name:
                address.display_name = name
                renamed += 1
            if address.user is None:
                # As Mailman's subscription does: every address has a user.
                user = users.create_user()
                user.display_name = address.display_name
                user.link(address)
            if address.verified_on is None:
                address.verified_on = now()
            if key in posters:
                member.moderation_action = Action.accept
            added += 1
    return {'added': added, 'removed': removed, 'renamed': renamed}


def sync_moderation(mlist):
    """Keeps members' own moderation in step with the list's posters: a
    poster gets "accept", a non-poster with "accept" gets it cleared, other
    actions a moderator set stay. Returns how many changed."""
    posters = {p.lower() for p in (mlist.accept_these_nonmembers or [])
               if isinstance(p, str)}
    changed = 0
    for member in mlist.get_roster(MemberRole.member).members:
        poster = member.address.email.lower() in posters
        if poster and member.moderation_action is not Action.accept:
            member.moderation_action = Action.accept
            changed += 1
        elif not poster and member.moderation_action is Action.accept:
            member.moderation_action = None
            changed += 1
    return changed
