#!/usr/bin/python
# -*- coding: utf-8 -*-
# Programs a ВМТ-Р device with a configuration through vmtr-cli, only when
# the device does not hold it already.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: device
short_description: Program a ВМТ-Р device with a configuration, only when it differs
description:
  - Reads the device on I(port) (two readings that agree) and, when it does not
    hold the configuration already, programs it and reads it back to verify,
    as C(vmtr-cli program --if-different) does. A device that already holds
    it is left alone and reported C(changed=false).
  - The module runs C(vmtr-cli --json) on the host that runs the module, the
    one that reaches the device's serial adapter or serial server. Run it
    there with C(delegate_to) (C(localhost), the controller, when it reaches
    the serial servers), or with the site's jump host as the inventory's host.
  - A device that does not answer, a line that is lost, a server that refuses
    the connection fails that host with vmtr-cli's message; the other hosts go
    on.
  - In check mode the device is read and compared with the configuration and
    nothing is sent to it; C(changed) says whether it would be programmed.
  - In diff mode the device's settings and the configuration's are returned as
    C(.cfg) text (C(before), C(after)).
version_added: 1.0.0
author:
  - The ВМТ-Р configurator's developers
requirements:
  - vmtr-cli 2.0 or later (its C(--json) and C(program --if-different)) on the
    host that runs the module.
options:
  port:
    description:
      - The device's port as vmtr-cli takes it on the host that runs the module
        (C(--port)), a COM number or name (C(COM3)), a device path
        (C(/dev/serial/by-id/usb-FTDI_...)), or a serial server's port,
        C(rfc2217://HOST:PORT) or C(socket://HOST:PORT).
    type: str
    required: true
  config:
    description:
      - The configuration to program, a C(.cfg) file (a name ending in C(.cfg)),
        or a 512-byte device image (any other name), as vmtr-cli reads them.
      - A path on the host that runs the module; with C(delegate_to=localhost)
        that is the controller.
    type: path
    required: true
  backup:
    description:
      - A folder (on the host that runs the module) where what the device held
        is saved as an image before it is programmed, named
        C(PORT-YYYYMMDDTHHMMSSZ.img); no file is ever overwritten. Made when
        missing. Nothing is saved when the device already holds the
        configuration, nor in check mode.
      - When the device cannot be read first, or the backup cannot be saved,
        nothing is programmed.
    type: path
  cli:
    description:
      - The vmtr-cli program, a path or a name looked for on C(PATH).
    type: str
    default: vmtr-cli
notes:
  - Check mode and diff mode are supported.
  - A reading takes about 15 s, programming and verifying about 14 s more;
    devices on several hosts are worked on at once, as many as C(forks).
  - In diff mode without I(backup), the device's settings before are taken
    from a backup that vmtr-cli saves in the module's temporary folder, which
    goes with the module; vmtr-cli's journal names it.
seealso:
  - module: vmtr.configurator.device_info
'''

EXAMPLES = r'''
- name: Program each device with its configuration, from the controller
  vmtr.configurator.device:
    port: "{{ vmtr_port }}"
    config: "configs/{{ inventory_hostname }}.cfg"
    backup: "backups/{{ inventory_hostname }}"
  delegate_to: localhost

- name: Program a device on the site's jump host, which has the USB adapter
  vmtr.configurator.device:
    port: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
    config: /srv/vmtr/rack7.img
    cli: /opt/vmtr/bin/vmtr-cli
'''

RETURN = r'''
changed:
  description: Whether the device was programmed (in check mode, whether it would be).
  returned: always
  type: bool
result:
  description: >-
    C(ok) programmed and verified; C(unchanged) the device already held it;
    in check mode C(differs) when it would be programmed.
  returned: success
  type: str
  sample: unchanged
message:
  description: vmtr-cli's sentence for the result.
  returned: always
  type: str
  sample: "rfc2217://10.1.2.3:2001 already holds site.cfg"
port:
  description: The port as given.
  returned: success
  type: str
device:
  description: What the port led to (a device path with links followed, a network address).
  returned: success
  type: str
  sample: /dev/ttyUSB0
by_id:
  description: The device's /dev/serial/by-id name, when it has one.
  returned: when udev made one
  type: str
serial_number:
  description: The USB adapter's serial number, when it has one.
  returned: when the adapter has one
  type: str
backup_file:
  description: The image of what the device held before it was programmed.
  returned: when I(backup) was given and the device was programmed
  type: str
  sample: backups/rack7/10.1.2.3_2001-20261101T123456Z.img
file_sha256:
  description: SHA-256 of the configuration file.
  returned: success
  type: str
image_sha256:
  description: SHA-256 of the 512-byte image sent, or read when the device held it already.
  returned: success
  type: str
read_s:
  description: Seconds the reading before writing took.
  returned: success
  type: float
programmed_s:
  description: Seconds from the first packet to the last.
  returned: when programmed
  type: float
verified_s:
  description: Seconds the reading back took.
  returned: when programmed
  type: float
differences:
  description: >-
    In check mode, each setting in which the device differs from the
    configuration: C(setting) (the .cfg section's name), C(channel) or
    C(record) where it applies, C(file) and C(device) (the window's item
    texts; null where one side has none).
  returned: in check mode, when the device differs
  type: list
  elements: dict
  sample: [{"setting": "Кодировка", "file": "AMI", "device": "HDB3"}]
offsets:
  description: In check mode, the byte offsets at which the images differ.
  returned: in check mode, when the device differs
  type: list
  elements: int
rc:
  description: vmtr-cli's exit status (3 a device or line failed, 4 a file could not be read or written).
  returned: failed
  type: int
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vmtr.configurator.plugins.module_utils.vmtr_cli import (
    CliFailure, VmtrCli, cfg_text, device_fields, fail)


def settings_text(cli, folder, image, name):
    """The .cfg text of `image` (a file, decoded into FOLDER/NAME.cfg)."""
    cfg = os.path.join(folder, name + '.cfg')
    cli.run(['decode', image, cfg])
    return cfg_text(cfg)


def image_of(cli, folder, config):
    """The device image that `config` programs: itself, or the .cfg encoded."""
    if not config.lower().endswith('.cfg'):
        return config
    image = os.path.join(folder, 'config.img')
    cli.run(['encode', config, image])
    return image


def check(module, cli, port, config):
    """Reads the device and compares it with `config`; sends nothing."""
    folder = module.tmpdir
    cli.run(['show', config])  # a file that cannot be read fails before the device is
    held = os.path.join(folder, 'device.img')
    reading, _ = cli.run(['read', held, '--port', port])
    compared, rc = cli.run(['diff', config, held], ok_statuses=(0, 1))
    differs = rc == 1
    outcome = device_fields(reading)
    outcome.pop('file_sha256', None)  # the module's own temporary image
    outcome.update(changed=differs, result='differs' if differs else 'unchanged',
                   message=('%s would be programmed with %s' if differs else '%s already holds %s') %
                   (port, config))
    if 'a_sha256' in compared:
        outcome['file_sha256'] = compared['a_sha256']
    if differs:
        outcome['differences'] = [rename_sides(d) for d in compared.get('differences', [])]
        outcome['offsets'] = compared.get('offsets', [])
    if module._diff:
        outcome['diff'] = dict(before=settings_text(cli, folder, held, 'device'),
                               after=settings_text(cli, folder, image_of(cli, folder, config), 'file'),
                               before_header='%s (the device)' % port, after_header=config)
    return outcome


def rename_sides(difference):
    """A difference of `diff CONFIG DEVICE-IMAGE` told as the device's: the
    file's value and the device's."""
    told = dict(difference)
    told['file'] = told.pop('a', None)
    told['device'] = told.pop('b', None)
    return told


def program(module, cli, port, config, backup):
    """Programs the device with `config` when it does not hold it."""
    folder = module.tmpdir
    keep = backup
    if keep is None and module._diff:
        keep = os.path.join(folder, 'before')  # what the device held, for the diff
    arguments = ['program', '--if-different']
    if keep is not None:
        if not os.path.isdir(keep):
            os.makedirs(keep)
        arguments += ['--backup', keep]
    programmed, _ = cli.run(arguments + [config, '--port', port])
    changed = programmed.get('result') != 'unchanged'
    outcome = device_fields(programmed)
    outcome.update(changed=changed, result=programmed.get('result'))
    if backup is not None and 'backup' in programmed:
        outcome['backup_file'] = programmed['backup']
    if module._diff:
        after = settings_text(cli, folder, image_of(cli, folder, config), 'file')
        before = settings_text(cli, folder, programmed['backup'], 'device') if 'backup' in programmed else after
        outcome['diff'] = dict(before=before, after=after, before_header='%s (the device)' % port,
                               after_header=config)
    return outcome


def main():
    module = AnsibleModule(
        argument_spec=dict(
            port=dict(type='str', required=True),
            config=dict(type='path', required=True),
            backup=dict(type='path'),
            cli=dict(type='str', default='vmtr-cli'),
        ),
        supports_check_mode=True,
    )
    port = module.params['port']
    config = module.params['config']
    cli = VmtrCli(module, module.params['cli'])
    try:
        if module.check_mode:
            outcome = check(module, cli, port, config)
        else:
            outcome = program(module, cli, port, config, module.params['backup'])
    except CliFailure as failure:
        fail(module, failure)
    except OSError as error:
        module.fail_json(msg='%s: %s' % (error.filename, error.strerror))
    module.exit_json(**outcome)


if __name__ == '__main__':
    main()
