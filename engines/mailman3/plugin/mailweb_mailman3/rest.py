"""The plugin's REST resources, below <REST root>/plugins/mailweb:

  GET  /                              {"name": "mailweb", "version": 1}
  GET  /lists?domain=D[&owner=A...]   {"entries": [list record, ...]}: the
                                      lists of D (those one of the owners A
                                      owns), each a config record of
                                      Mailman's names with "owners"
  GET  /lists/<list id>               {"found": bool, "list": record}
  GET  /lists/<list id>/roster/<role> {"found": bool, "entries": [...]}:
                                      email, display_name, member_id,
                                      moderation_action, as Mailman's roster
  POST /lists/<list id>/members       add=ADDRESS<TAB>NAME..., remove=ADDRESS...
                                      -> {"found": bool, "added": n, ...}
  POST /lists/<list id>/moderation    keeps members' moderation in step with
                                      the posters -> {"found": bool, "changed": n}

None of these answers 404: a list that is not there is {"found": false}, so
that a 404 always means that Mailman has no such plugin (the engine then
uses Mailman's standard resources).
"""

import json

from mailman.config import config
from mailman.interfaces.listmanager import IListManager
from mailman.interfaces.member import MemberRole
from mailman.rest.helpers import ExtendedEncoder, bad_request, child, okay
from mailman.rest.validator import Validator, list_of_strings_validator
from zope.component import getUtility

from mailweb_mailman3 import changes, reads

VERSION = 1


def _answer(response, body):
    # JSON without Mailman's etag: the engine never sends one back, and
    # hashing a pretty-printed roster of 10,000 members took longer than
    # reading it from the database.
    okay(response, json.dumps(body, cls=ExtendedEncoder))


def _validate(request, response, **fields):
    try:
        return Validator(_optional=tuple(fields), **fields)(request)
    except ValueError as error:
        bad_request(response, str(error))
        return None


class Root:
    def on_get(self, request, response):
        _answer(response, {'name': 'mailweb', 'version': VERSION})

    @child()
    def lists(self, context, segments):
        if not segments:
            return Lists(), []
        list_id = segments.pop(0)
        if not segments:
            return OneList(list_id), []
        what = segments.pop(0)
        if what == 'roster' and len(segments) == 1:
            return Roster(list_id, segments.pop(0)), []
        if what == 'members' and not segments:
            return Members(list_id), []
        if what == 'moderation' and not segments:
            return Moderation(list_id), []
        return None


class Lists:
    def on_get(self, request, response):
        args = _validate(request, response, domain=str,
                         owner=list_of_strings_validator)
        if args is None:
            return
        if not args.get('domain'):
            bad_request(response, 'domain is required')
            return
        owners = None
        if 'owner' in args:
            owners = {o.lower() for o in args['owner'] if o}
        _answer(response, {'entries': reads.lists(args['domain'].lower(), owners)})


class OneList:
    def __init__(self, list_id):
        self._list_id = list_id.lower()

    def on_get(self, request, response):
        found = reads.lists(list_id=self._list_id)
        body = {'found': bool(found)}
        if found:
            body['list'] = found[0]
        _answer(response, body)


class Roster:
    def __init__(self, list_id, role):
        self._list_id = list_id.lower()
        self._role = role

    def on_get(self, request, response):
        if self._role not in MemberRole.__members__:
            bad_request(response, 'no such role: ' + self._role)
            return
        if getUtility(IListManager).get_by_list_id(self._list_id) is None:
            _answer(response, {'found': False, 'entries': []})
            return
        _answer(response, {'found': True,
                           'entries': reads.roster(self._list_id, self._role)})


class Members:
    def __init__(self, list_id):
        self._list_id = list_id.lower()

    def on_post(self, request, response):
        args = _validate(request, response, add=list_of_strings_validator,
                         remove=list_of_strings_validator)
        if args is None:
            return
        mlist = getUtility(IListManager).get_by_list_id(self._list_id)
        if mlist is None:
            _answer(response, {'found': False})
            return
        additions = []
        for line in args.get('add', []):
            email, _, name = line.partition('\t')
            additions.append((email, name))
        try:
            counts = changes.change_members(mlist, additions,
                                            args.get('remove', []))
        except changes.Refused as error:
            config.db.abort()  # nothing of this request stays
            bad_request(response, str(error) + ' (nothing was changed)')
            return
        _answer(response, dict(counts, found=True))


class Moderation:
    def __init__(self, list_id):
        self._list_id = list_id.lower()

    def on_post(self, request, response):
        mlist = getUtility(IListManager).get_by_list_id(self._list_id)
        if mlist is None:
            _answer(response, {'found': False})
            return
        _answer(response, {'found': True,
                           'changed': changes.sync_moderation(mlist)})
