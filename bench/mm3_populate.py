"""Fills a throwaway Mailman 3 quickly through Mailman's own Python API
(one process, one transaction), for the Mailman 3 benchmarks: making lists
and members one REST request at a time would take most of a benchmark run.

    python3 mm3_populate.py CONFIG DOMAIN COMMAND...

Commands, done in order:
    user ADDRESS NAME          a Mailman user holding ADDRESS (a web UI that
                               signs ADDRESS in finds its lists through it)
    lists PREFIX COUNT         lists PREFIX0001... owned by staffNNN@example.ac.jp,
                               set up as the site's list creation (mm-create, mm-config) sets them
    members LIST COUNT         members m000001@example.org ("会員 000001") ...
Run as Mailman's user, with its configuration; prints what it made.
"""

import sys
import time

from mailman.core.initialize import initialize


def main(argv):
    config_file, domain, commands = argv[1], argv[2], argv[3:]
    initialize(config_file)
    # Imported after initialize(): they read the configuration.
    from mailman.app.lifecycle import create_list
    from mailman.config import config
    from mailman.interfaces.action import Action
    from mailman.interfaces.listmanager import IListManager
    from mailman.interfaces.mailinglist import ReplyToMunging
    from mailman.interfaces.member import MemberRole
    from mailman.interfaces.usermanager import IUserManager
    from mailman.model.address import Address
    from mailman.model.member import Member
    from mailman.model.preferences import Preferences
    from zope.component import getUtility

    users = getUtility(IUserManager)
    lists = getUtility(IListManager)

    def address(email, name):
        found = users.get_address(email)
        return found if found is not None else users.create_address(email, name)

    start = time.monotonic()
    i = 0
    while i < len(commands):
        what = commands[i]
        if what == 'user':
            email, name = commands[i + 1], commands[i + 2]
            if users.get_user(email) is None:
                users.create_user(email, name)
            i += 3
        elif what == 'lists':
            prefix, count = commands[i + 1], int(commands[i + 2])
            for n in range(1, count + 1):
                name = '%s%04d' % (prefix, n)
                mlist = create_list('%s@%s' % (name, domain))
                # What the site's creation (mm-create, then mm-config) sets.
                mlist.display_name = '%s の表示名' % name
                mlist.description = 'ベンチマーク用のリスト'
                mlist.max_message_size = 20 * 1024
                mlist.default_member_action = Action.accept
                mlist.default_nonmember_action = Action.reject
                mlist.reply_goes_to_list = ReplyToMunging.no_munging
                mlist.linked_newsgroup = 'mailweb-created-by:%d' % (3000 + n)
                owner = address('staff%03d@example.ac.jp' % (n % 100), '')
                mlist.subscribe(owner, MemberRole.owner, send_welcome_message=False)
            print('made %d lists %s*' % (count, prefix))
            i += 3
        elif what == 'members':
            name, count = commands[i + 1], int(commands[i + 2])
            mlist = lists.get('%s@%s' % (name, domain))
            if mlist is None:
                sys.exit('no list %s' % name)
            # The rows that IMailingList.subscribe() writes, without its
            # checks and events (a fresh list, no welcome mail): at ten
            # thousand members its per-member queries take minutes.
            store = config.db.store
            known = {a.email: a for a in store.query(Address).filter(Address.email.like('m%@example.org'))}
            with store.no_autoflush:
                for n in range(1, count + 1):
                    email = 'm%06d@example.org' % n
                    member_address = known.get(email)
                    if member_address is None:
                        member_address = Address(email, '会員 %06d' % n)
                        member_address.preferences = Preferences()
                        store.add(member_address)
                        known[email] = member_address
                    member = Member(MemberRole.member, mlist.list_id, member_address)
                    member.preferences = Preferences()
                    store.add(member)
            print('subscribed %d members to %s' % (count, name))
            i += 3
        else:
            sys.exit('unknown command %s' % what)
    config.db.commit()
    print('populated in %.1f s' % (time.monotonic() - start))


if __name__ == '__main__':
    main(sys.argv)
