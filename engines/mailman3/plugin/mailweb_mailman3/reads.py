"""The plugin's reads: column queries on Mailman's own tables, so that a
page costs one query per kind of row rather than one ORM object (and one
REST request) per list or member."""

from mailman.config import config
from mailman.interfaces.member import MemberRole
from mailman.model.address import Address
from mailman.model.mailinglist import MailingList
from mailman.model.member import Member
from mailman.model.user import User
from sqlalchemy.orm import aliased

# The settings the engine's list line is made of, under the names of
# Mailman's own config resource (enums by name, times in ISO 8601), so that
# the engine maps a plugin answer and a config resource the same way.
_LIST_COLUMNS = (
    ('list_id', MailingList._list_id),
    ('list_name', MailingList.list_name),
    ('mail_host', MailingList.mail_host),
    ('display_name', MailingList.display_name),
    ('description', MailingList.description),
    ('accept_these_nonmembers', MailingList.accept_these_nonmembers),
    ('max_message_size', MailingList.max_message_size),
    ('default_member_action', MailingList.default_member_action),
    ('default_nonmember_action', MailingList.default_nonmember_action),
    ('reply_goes_to_list', MailingList.reply_goes_to_list),
    ('linked_newsgroup', MailingList.linked_newsgroup),
    ('created_at', MailingList.created_at),
)


def _plain(value):
    if value is None:
        return None
    if hasattr(value, 'isoformat'):
        return value.isoformat()
    if hasattr(value, 'name') and not isinstance(value, str):
        return value.name
    if isinstance(value, (list, tuple)):
        return [str(v) for v in value]
    return value


def _roster_query(store, role, list_ids, emails=None):
    """(list_id, email, display name, member id, moderation action) of every
    membership in `role` of the lists `list_ids` (None: every list), only of
    the addresses `emails` (lower case) when given.

    A membership names an address, or a user through the user's preferred
    address; the display name is that of the subscribed address or user,
    else of the user the address belongs to, as Mailman's roster shows it.
    Two plain joins, one for each kind, rather than one query of outer joins.
    """
    def narrowed(query, address):
        query = query.filter(Member.role == role)
        if list_ids is not None:
            query = query.filter(Member.list_id.in_(list_ids))
        if emails is not None:
            query = query.filter(address.email.in_(emails))
        return query

    owner = aliased(User)
    by_address = narrowed(
        store.query(Member.list_id, Address.email, Address.display_name,
                    owner.display_name, Member._member_id,
                    Member.moderation_action)
        .join(Address, Member.address_id == Address.id)
        .outerjoin(owner, Address.user_id == owner.id), Address)
    for list_id, email, name, owner_name, member_id, action in by_address:
        yield list_id, email, name or owner_name or '', member_id, action

    preferred = aliased(Address)
    by_user = narrowed(
        store.query(Member.list_id, preferred.email, User.display_name,
                    Member._member_id, Member.moderation_action)
        .join(User, Member.user_id == User.id)
        .join(preferred, User._preferred_address_id == preferred.id)
        .filter(Member.address_id.is_(None)), preferred)
    # A user without a preferred address receives nothing: not joined.
    for list_id, email, name, member_id, action in by_user:
        yield list_id, email, name or '', member_id, action


def roster(list_id, role):
    """The entries of the list's roster of `role` ("member", "owner", ...),
    as Mailman's roster resource names their fields."""
    store = config.db.store
    return [
        {'email': email, 'display_name': display,
         'member_id': member_id.hex,
         'moderation_action': action.name if action is not None else ''}
        for _, email, display, member_id, action
        in _roster_query(store, MemberRole[role], [list_id])]


def lists(domain, owners=None, list_id=None):
    """Every list of `domain` as a config record with "owners" (addresses in
    Mailman's lower case), sorted by list id; only the lists one of `owners`
    (lower case) owns when owners is given; only `list_id` when given."""
    store = config.db.store
    query = store.query(*[column for _, column in _LIST_COLUMNS])
    query = query.filter(MailingList.mail_host == domain)
    if list_id is not None:
        query = query.filter(MailingList._list_id == list_id)
    if owners is not None:
        owned = {lid for lid, *_ in
                 _roster_query(store, MemberRole.owner, None, list(owners))}
        if not owned:
            return []
        query = query.filter(MailingList._list_id.in_(owned))
    records = {}
    for row in query:
        record = {name: _plain(value)
                  for (name, _), value in zip(_LIST_COLUMNS, row)}
        record['owners'] = []
        records[record['list_id']] = record
    if not records:
        return []
    ids = None if len(records) > 500 else list(records)
    for lid, email, *_ in _roster_query(store, MemberRole.owner, ids):
        record = records.get(lid)
        if record is not None:
            record['owners'].append(email)
    return [records[lid] for lid in sorted(records)]
