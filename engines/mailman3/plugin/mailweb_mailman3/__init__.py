"""mailweb's plugin for GNU Mailman 3: the reads and writes of mailweb's
Mailman 3 engine in one REST request each.

Enabled by one stanza in mailman.cfg:

    [plugin.mailweb]
    class: mailweb_mailman3.MailwebPlugin
    enabled: yes

and served under <REST root>/plugins/mailweb/ with Mailman's own REST
credentials (see rest.py for the resources). Without it the engine asks
Mailman's standard resources, one request per list and per member.
"""

from mailman.interfaces.plugin import IPlugin
from public import public
from zope.interface import implementer

from mailweb_mailman3.rest import Root


@public
@implementer(IPlugin)
class MailwebPlugin:
    def pre_hook(self):
        pass

    def post_hook(self):
        pass

    @property
    def resource(self):
        return Root()
