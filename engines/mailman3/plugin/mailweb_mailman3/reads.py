"""The plugin's reads: column queries on Mailman's own tables, so that a
page costs one query per kind of row rather than one ORM object (and one
REST request) per list or member."""

from mailman.config import config
from mailman.interfaces.member import MemberRole
from mailman.model.address import Address
from mailman.model.mailinglist import MailingList
from mailman.model.member import Member
from mailman.model.user import User
from sqlalchemy import bindparam, literal_column, select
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


# Statements are built once per process and run with new values: building
# an ORM query costs more than running it on a page's few hundred rows.
_statements = {}


def _statement(key, build):
    statement = _statements.get(key)
    if statement is None:
        statement = _statements[key] = build()
    return statement


def _roster_statements(narrow):
    """Two statements giving (list_id, email, name, owner's name, member id,
    moderation action) of the memberships in role :role: by address, and as
    a user through the user's preferred address (a user without one receives
    nothing and is not joined). `narrow` is "lists" (list_id in :keys),
    "emails" (address in :keys) or "all"."""
    def build():
        owner = aliased(User)
        by_address = (
            select(Member.list_id, Address.email, Address.display_name,
                   owner.display_name, Member._member_id,
                   Member.moderation_action)
            .select_from(Member)
            .join(Address, Member.address_id == Address.id)
            .outerjoin(owner, Address.user_id == owner.id)
            .where(Member.role == bindparam('role')))
        preferred = aliased(Address)
        by_user = (
            select(Member.list_id, preferred.email, User.display_name,
                   literal_column("''"), Member._member_id,
                   Member.moderation_action)
            .select_from(Member)
            .join(User, Member.user_id == User.id)
            .join(preferred, User._preferred_address_id == preferred.id)
            .where(Member.role == bindparam('role'),
                   Member.address_id.is_(None)))
        keys = bindparam('keys', expanding=True)
        if narrow == 'lists':
            by_address = by_address.where(Member.list_id.in_(keys))
            by_user = by_user.where(Member.list_id.in_(keys))
        elif narrow == 'emails':
            by_address = by_address.where(Address.email.in_(keys))
            by_user = by_user.where(preferred.email.in_(keys))
        return by_address, by_user
    return _statement(('roster', narrow), build)


def _roster_query(store, role, list_ids, emails=None):
    """(list_id, email, display name, member id, moderation action) of every
    membership in `role` of the lists `list_ids` (None: every list), or of
    the addresses `emails` (lower case) when given. The display name is that
    of the subscribed address or user, else of the user the address belongs
    to, as Mailman's roster shows it."""
    if emails is not None:
        narrow, keys = 'emails', list(emails)
    elif list_ids is not None:
        narrow, keys = 'lists', list(list_ids)
    else:
        narrow, keys = 'all', None
    if keys is not None and not keys:
        return
    values = {'role': role}
    if keys is not None:
        values['keys'] = keys
    for statement in _roster_statements(narrow):
        for list_id, email, name, owner_name, member_id, action in (
                store.execute(statement, values)):
            yield list_id, email, name or owner_name or '', member_id, action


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


def _lists_statement(narrow):
    """The list columns of the lists whose id is :keys ("ids") or of the
    domain :domain ("domain") or of every domain ("all")."""
    def build():
        statement = select(*[column for _, column in _LIST_COLUMNS])
        if narrow == 'ids':
            statement = statement.where(
                MailingList._list_id.in_(bindparam('keys', expanding=True)))
        elif narrow == 'domain':
            statement = statement.where(
                MailingList.mail_host == bindparam('domain'))
        return statement
    return _statement(('lists', narrow), build)


def lists(domain=None, owners=None, list_id=None):
    """Every list of `domain` (None: of every domain) as a config record with
    "owners" (addresses in Mailman's lower case), sorted by list id; only the
    lists one of `owners` (lower case) owns when owners is given; only
    `list_id` when given."""
    store = config.db.store
    if list_id is not None:
        rows = store.execute(_lists_statement('ids'), {'keys': [list_id]})
    elif owners is not None:
        owned = sorted({lid for lid, *_ in _roster_query(
            store, MemberRole.owner, None, sorted(owners))})
        if not owned:
            return []
        rows = store.execute(_lists_statement('ids'), {'keys': owned})
    elif domain is not None:
        rows = store.execute(_lists_statement('domain'), {'domain': domain})
    else:
        rows = store.execute(_lists_statement('all'))
    records = {}
    for row in rows:
        record = {name: _plain(value)
                  for (name, _), value in zip(_LIST_COLUMNS, row)}
        if domain is not None and record['mail_host'] != domain:
            continue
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
