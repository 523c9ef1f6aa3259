import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { Button, Field, Input, Select, Textarea } from "../../components/ui";
import { errorText } from "../../lib/bridge";
import type { ConnectionInput } from "../../lib/terminal/types";
import { usePaneStore } from "../../stores/terminal/paneStore";
import { useVaultStore } from "../../stores/terminal/vaultStore";
import { Dialog } from "./Dialog";
import { SerialPortFields, useSerialChoice } from "./SerialPortFields";

export type FormProtocol = "ssh" | "telnet" | "serial";

export interface FormRecord {
  id?: string;
  name: string;
  protocol: FormProtocol | string;
  host: string;
  port: number;
  username: string;
  authKind: string;
}

export const NEW_CONNECTION: FormRecord = { name: "", protocol: "ssh", host: "", port: 22, username: "", authKind: "password" };

const PRIVATE_KEY_PLACEHOLDER = "-----BEGIN OPENSSH PRIVATE KEY-----";

/** Creates or edits a saved connection, or opens an ad-hoc serial console in the active pane. */
export function ConnectionForm({ initial, onClose }: { initial: FormRecord; onClose: () => void }) {
  const { t } = useTranslation();
  const [record, setRecord] = useState<FormRecord>(initial);
  const [secret, setSecret] = useState("");
  const [passphrase, setPassphrase] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const serial = record.protocol === "serial";
  const choice = useSerialChoice(serial);
  const editing = record.id !== undefined;

  const update = (patch: Partial<FormRecord>) => setRecord((r) => ({ ...r, ...patch }));

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (serial) {
      if (!choice.path) {
        setError(t("terminal.connectionForm.chooseSerialFirst"));
        return;
      }
      const panes = usePaneStore.getState();
      panes.openSerial(panes.activePaneId, choice.path, choice.baud);
      onClose();
      return;
    }
    if (record.name.trim() === "" || record.host.trim() === "") return;
    const connection: ConnectionInput = {
      ...(editing ? { id: record.id } : {}),
      name: record.name,
      protocol: record.protocol,
      host: record.host,
      port: record.port,
      username: record.username,
      authKind: record.authKind,
    };
    // Only what the chosen authentication shows is sent; an empty field keeps the stored value.
    const ssh = record.protocol === "ssh";
    const sentSecret = ssh && record.authKind !== "none" && secret !== "" ? secret : undefined;
    const sentPassphrase = ssh && record.authKind === "key" && passphrase !== "" ? passphrase : undefined;
    setSaving(true);
    setError(null);
    try {
      await useVaultStore.getState().saveConnection(connection, sentSecret, sentPassphrase);
      onClose();
    } catch (err) {
      setError(errorText(err));
      setSaving(false);
    }
  };

  const labelKey = (base: string) => `terminal.connectionForm.${base}${editing ? "KeepLabel" : "Label"}`;

  return (
    <Dialog
      title={t(editing ? "terminal.connectionForm.editTitle" : "terminal.connectionForm.newTitle")}
      onClose={onClose}
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            {t("terminal.connectionForm.cancelButton")}
          </Button>
          {serial ? (
            <Button type="submit" form="connection-form" disabled={!choice.path}>
              {t("terminal.connectionForm.openSerialButton")}
            </Button>
          ) : (
            <Button
              type="submit"
              form="connection-form"
              loading={saving}
              disabled={record.name.trim() === "" || record.host.trim() === ""}
            >
              {t("terminal.connectionForm.saveButton")}
            </Button>
          )}
        </>
      }
    >
      <form id="connection-form" className="flex flex-col gap-4" onSubmit={submit}>
        {!serial && (
          <div className="grid grid-cols-2 gap-3">
            <Field label={t("terminal.connectionForm.nameLabel")} htmlFor="cf-name">
              <Input id="cf-name" required autoFocus placeholder="Core switch" value={record.name} onChange={(e) => update({ name: e.target.value })} />
            </Field>
            <Field label={t("terminal.connectionForm.hostLabel")} htmlFor="cf-host">
              <Input id="cf-host" required mono placeholder="10.0.0.1" value={record.host} onChange={(e) => update({ host: e.target.value })} />
            </Field>
          </div>
        )}
        <Field label={t("terminal.connectionForm.protocolLabel")} htmlFor="cf-protocol">
          <Select
            id="cf-protocol"
            value={record.protocol}
            onChange={(e) => update({ protocol: e.target.value, port: e.target.value === "ssh" ? 22 : 23 })}
          >
            <option value="ssh">SSH</option>
            <option value="telnet">Telnet</option>
            <option value="serial">Serial</option>
          </Select>
        </Field>
        {!serial && (
          <div className="grid grid-cols-[8rem_1fr] gap-3">
            <Field label={t("terminal.connectionForm.portLabel")} htmlFor="cf-port">
              <Input
                id="cf-port"
                type="number"
                min={1}
                max={65535}
                value={record.port}
                onChange={(e) => {
                  const port = Number(e.target.value);
                  if (e.target.value !== "" && port !== 0 && Number.isFinite(port)) update({ port });
                }}
              />
            </Field>
            <Field label={t("terminal.connectionForm.usernameLabel")} htmlFor="cf-user">
              <Input id="cf-user" placeholder="admin" value={record.username} onChange={(e) => update({ username: e.target.value })} />
            </Field>
          </div>
        )}
        {record.protocol === "ssh" && (
          <>
            <Field label={t("terminal.connectionForm.authLabel")} htmlFor="cf-auth">
              <Select id="cf-auth" value={record.authKind} onChange={(e) => update({ authKind: e.target.value })}>
                <option value="password">{t("terminal.connectionForm.authPassword")}</option>
                <option value="key">{t("terminal.connectionForm.authKey")}</option>
                <option value="none">{t("terminal.connectionForm.authNone")}</option>
              </Select>
            </Field>
            {record.authKind === "password" && (
              <Field label={t(labelKey("password"))} htmlFor="cf-secret">
                <Input id="cf-secret" type="password" autoComplete="off" value={secret} onChange={(e) => setSecret(e.target.value)} />
              </Field>
            )}
            {record.authKind === "key" && (
              <>
                <Field label={t(labelKey("privateKey"))} htmlFor="cf-secret">
                  <Textarea
                    id="cf-secret"
                    mono
                    rows={5}
                    spellCheck={false}
                    placeholder={PRIVATE_KEY_PLACEHOLDER}
                    value={secret}
                    onChange={(e) => setSecret(e.target.value)}
                  />
                </Field>
                <Field label={t(labelKey("keyPassphrase"))} htmlFor="cf-passphrase">
                  <Input
                    id="cf-passphrase"
                    type="password"
                    autoComplete="off"
                    placeholder={t("terminal.connectionForm.keyPassphrasePlaceholder")}
                    value={passphrase}
                    onChange={(e) => setPassphrase(e.target.value)}
                  />
                </Field>
              </>
            )}
          </>
        )}
        {record.protocol === "telnet" && (
          <p className="rounded-lg bg-warning/10 p-3 text-sm text-warning">{t("terminal.connectionForm.telnetWarning")}</p>
        )}
        {serial && (
          <>
            <SerialPortFields choice={choice} portLabel={t("terminal.connectionForm.portLabel")} />
            <p className="text-xs text-muted-foreground">{t("terminal.connectionForm.adHocSerialNote")}</p>
          </>
        )}
        {error && (
          <p role="alert" className="text-sm text-destructive">
            {error}
          </p>
        )}
      </form>
    </Dialog>
  );
}
