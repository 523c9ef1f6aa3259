import { useEffect, useState } from "react";
import QRCode from "qrcode";

/** The on-screen QR image of a text: level M, a one-module quiet zone, dark on a white tile. */
export function CheckLinkQr({ value, size = 208 }: { value: string; size?: number }) {
  const [image, setImage] = useState<{ value: string; size: number; url: string | null } | null>(null);

  useEffect(() => {
    let current = true;
    QRCode.toDataURL(value, { errorCorrectionLevel: "M", margin: 1, width: size, color: { dark: "#1b1830", light: "#ffffff" } }).then(
      (url) => current && setImage({ value, size, url }),
      () => current && setImage({ value, size, url: null }),
    );
    return () => {
      current = false;
    };
  }, [value, size]);

  const ready = image && image.value === value && image.size === size ? image : null;
  const tile = size + 24;
  return (
    <div className="flex items-center justify-center rounded-xl bg-white shadow-sm" style={{ width: tile, height: tile }}>
      {ready?.url ? (
        <img src={ready.url} width={size} height={size} alt="Scan to start the check" />
      ) : ready ? (
        <p className="px-4 text-center text-xs text-destructive">Couldn't render QR — use the link below.</p>
      ) : (
        <div className="animate-pulse rounded-md bg-surface-container" style={{ width: size, height: size }} data-testid="qr-pending" />
      )}
    </div>
  );
}
