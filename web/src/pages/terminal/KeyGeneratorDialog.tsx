import { useEffect, useRef, useState } from "react";
import { ShieldAlert } from "lucide-react";
import { Button, Field, Input, Select, Textarea } from "../../components/ui";
import { errorText, isDesktop } from "../../lib/bridge";
import { generateSshKey, type SshKeyPair, type SshKeyType } from "../../lib/commands/terminal";
import { copyText } from "../../lib/export";
import { useVaultStore } from "../../stores/terminal/vaultStore";
import { Dialog } from "./Dialog";

const COPIED_MS = 2000;

function CopyKeyButton({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    try {
      await copyText(text);
    } catch (e) {
      console.error("Copy failed", e);
      return;
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <Button size="sm" variant="outline" onClick={() => void copy()}>
      {copied ? "Copied!" : "Copy to Clipboard"}
    </Button>
  );
}

/** Makes an SSH key pair on this machine and can put its private key into a saved connection. */
export function KeyGeneratorDialog({ onClose }: { onClose: () => void }) {
  const connections = useVaultStore((s) => s.connections);
  const [keyType, setKeyType] = useState<SshKeyType>("ed25519");
  const [pair, setPair] = useState<SshKeyPair | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [imported, setImported] = useState(false);
  const [connectionId, setConnectionId] = useState("");
  const [passphrase, setPassphrase] = useState("");
  const [saving, setSaving] = useState(false);

  const generate = async () => {
    if (!isDesktop()) return;
    setPair(null);
    setError(null);
    setImported(false);
    setConnectionId("");
    setPassphrase("");
    setBusy(true);
    try {
      setPair(await generateSshKey(keyType));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const importKey = async () => {
    if (!pair) return;
    setError(null);
    setImported(false);
    const store = useVaultStore.getState();
    const c = store.connections.find((x) => x.id === connectionId);
    if (!c) {
      setError("Connection not found");
      return;
    }
    setSaving(true);
    try {
      await store.saveConnection(
        { id: c.id, name: c.name, protocol: c.protocol, host: c.host, port: c.port, username: c.username, authKind: "key" },
        pair.privateKey,
        passphrase === "" ? undefined : passphrase,
      );
      setImported(true);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog
      title="Local SSH Keypair Generator"
      closeTitle="Close"
      onClose={onClose}
      className="max-w-2xl"
      footer={
        <Button variant="ghost" onClick={onClose}>
          Close
        </Button>
      }
    >
      <div className="flex flex-col gap-4">
        <div className="flex items-end gap-3">
          <Field label="Key Algorithm" htmlFor="kg-type" className="flex-1">
            <Select id="kg-type" value={keyType} onChange={(e) => setKeyType(e.target.value as SshKeyType)}>
              <option value="ed25519">Ed25519 (Recommended, Secure &amp; Fast)</option>
              <option value="rsa">RSA 4096-bit (Maximum Legacy Compatibility)</option>
            </Select>
          </Field>
          <Button loading={busy} onClick={() => void generate()}>
            Generate Keypair
          </Button>
        </div>
        {error && (
          <p role="alert" className="text-sm text-destructive">
            {error}
          </p>
        )}
        {pair && (
          <>
            <Field label="Public Key (OpenSSH Format)" htmlFor="kg-public">
              <Textarea id="kg-public" mono readOnly rows={3} value={pair.publicKey} />
              <CopyKeyButton text={pair.publicKey} />
            </Field>
            <Field
              label={
                <span className="inline-flex items-center gap-1.5">
                  <ShieldAlert className="size-3.5 text-warning" aria-hidden="true" />
                  Private Key (PEM Format)
                </span>
              }
              htmlFor="kg-private"
            >
              <Textarea id="kg-private" mono readOnly rows={4} value={pair.privateKey} />
              <CopyKeyButton text={pair.privateKey} />
            </Field>
            <div className="flex flex-col gap-3 rounded-xl bg-surface-container p-4">
              <h3 className="text-sm font-semibold text-on-surface">Import directly into Vault Connection</h3>
              <Field label="Select Connection" htmlFor="kg-connection">
                <Select id="kg-connection" value={connectionId} onChange={(e) => setConnectionId(e.target.value)}>
                  <option value="">-- Choose Connection --</option>
                  {connections
                    .filter((c) => c.protocol === "ssh")
                    .map((c) => (
                      <option key={c.id} value={c.id}>
                        {`${c.name} (${c.host})`}
                      </option>
                    ))}
                </Select>
              </Field>
              <Field label="Optional Passphrase" htmlFor="kg-passphrase">
                <Input
                  id="kg-passphrase"
                  type="password"
                  autoComplete="off"
                  placeholder="Passphrase for this key"
                  value={passphrase}
                  onChange={(e) => setPassphrase(e.target.value)}
                />
              </Field>
              <p className="text-xs text-muted-foreground">This updates the connection authentication mode to use this key.</p>
              <Button className="self-start" disabled={connectionId === ""} loading={saving} onClick={() => void importKey()}>
                Import &amp; Save
              </Button>
              {imported && <p className="text-sm text-success">Successfully imported and saved to connection!</p>}
            </div>
          </>
        )}
      </div>
    </Dialog>
  );
}
