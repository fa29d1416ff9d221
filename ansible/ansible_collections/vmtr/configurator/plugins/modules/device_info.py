#!/usr/bin/python
# -*- coding: utf-8 -*-
# Reads a ВМТ-Р device through vmtr-cli and returns its settings.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: device_info
short_description: Read a ВМТ-Р device's settings
description:
  - Reads the device on I(port) (two readings that agree, as C(vmtr-cli read)
    takes them) and returns its settings as C(vmtr-cli show --json) gives them,
    and as the C(.cfg) text the configurator saves.
  - Sends the device nothing but read requests; runs the same in check mode.
  - Runs C(vmtr-cli --json) on the host that runs the module, the one that
    reaches the device (C(delegate_to), or the site's jump host).
  - A device that does not answer fails that host with vmtr-cli's message; the
    other hosts go on.
version_added: 1.0.0
author:
  - The ВМТ-Р configurator's developers
requirements:
  - vmtr-cli 2.0 or later (its C(--json)) on the host that runs the module.
options:
  port:
    description:
      - The device's port as vmtr-cli takes it (C(--port)), a COM number or
        name, a device path, C(rfc2217://HOST:PORT) or C(socket://HOST:PORT).
    type: str
    required: true
  cli:
    description:
      - The vmtr-cli program, a path or a name looked for on C(PATH).
    type: str
    default: vmtr-cli
notes:
  - Check mode is supported; the module reads in either mode.
  - A reading takes about 15 s.
seealso:
  - module: vmtr.configurator.device
'''

EXAMPLES = r'''
- name: Read every device
  vmtr.configurator.device_info:
    port: "{{ vmtr_port }}"
  delegate_to: localhost
  register: held

- name: Keep each device's settings on the controller, as .cfg files
  ansible.builtin.copy:
    content: "{{ held.cfg }}"
    dest: "saved/{{ inventory_hostname }}.cfg.txt"
  delegate_to: localhost
'''

RETURN = r'''
settings:
  description: >-
    The device's settings keyed by the .cfg section names (and
    C(Синхронизация)), the window's item texts as values, the kits keyed
    C(00) to C(1F), the extra records as hex text, as C(vmtr-cli show --json)
    gives them.
  returned: success
  type: dict
  sample: {"Кодировка": "HDB3", "Комплекты": {"00": "нет", "01": "ИК"}, "Дополнительно": ["01 00 02 03"]}
cfg:
  description: >-
    The device's settings as the .cfg text the configurator saves (converted
    from cp1251; its lines end in CR LF).
  returned: success
  type: str
image_sha256:
  description: SHA-256 of the 512 bytes read.
  returned: success
  type: str
warning:
  description: What a .cfg cannot keep of the device (then an image keeps it all).
  returned: when vmtr-cli warns
  type: str
port:
  description: The port as given.
  returned: always
  type: str
device:
  description: What the port led to.
  returned: success
  type: str
by_id:
  description: The device's /dev/serial/by-id name, when it has one.
  returned: when udev made one
  type: str
serial_number:
  description: The USB adapter's serial number, when it has one.
  returned: when the adapter has one
  type: str
message:
  description: What was read and how long it took, or vmtr-cli's sentence for the failure.
  returned: always
  type: str
read_s:
  description: Seconds the reading took.
  returned: success
  type: float
rc:
  description: vmtr-cli's exit status.
  returned: failed
  type: int
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vmtr.configurator.plugins.module_utils.vmtr_cli import (
    CliFailure, VmtrCli, cfg_text, device_fields, fail)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            port=dict(type='str', required=True),
            cli=dict(type='str', default='vmtr-cli'),
        ),
        supports_check_mode=True,
    )
    port = module.params['port']
    cli = VmtrCli(module, module.params['cli'])
    held = os.path.join(module.tmpdir, 'device.img')
    cfg = os.path.join(module.tmpdir, 'device.cfg')
    try:
        # Read as an image, which keeps all the device holds; its settings
        # and its .cfg text from that.
        reading, _ = cli.run(['read', held, '--port', port])
        shown, _ = cli.run(['show', held])
        cli.run(['decode', held, cfg])
        outcome = device_fields(reading)
        # The image was the module's own temporary file: its name and sum
        # would mean nothing to the caller.
        outcome.pop('file_sha256', None)
        outcome['message'] = '%s: read the device in %.2f s' % (port, reading.get('read_s', 0))
        outcome.update(changed=False, settings=shown.get('settings', {}), cfg=cfg_text(cfg))
    except CliFailure as failure:
        fail(module, failure, port=port)
    except OSError as error:
        module.fail_json(msg='%s: %s' % (error.filename, error.strerror), port=port)
    module.exit_json(**outcome)


if __name__ == '__main__':
    main()
