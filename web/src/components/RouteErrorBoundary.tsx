import { Component, type ErrorInfo, type ReactNode } from "react";
import { AlertTriangle } from "lucide-react";
import { useTranslation } from "react-i18next";
import { errorText } from "../lib/bridge";
import { Button } from "./ui/button";
import { EmptyState } from "./ui/layout";

function RouteErrorNotice({ message, onRetry }: { message: string; onRetry: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="flex h-full items-center justify-center p-6" role="alert">
      <EmptyState
        icon={<AlertTriangle />}
        title={t("routeError.title")}
        description={
          <>
            {t("routeError.body")}
            <span className="mt-2 block font-mono text-xs text-on-surface-variant">{message}</span>
          </>
        }
        action={
          <Button variant="outline" onClick={onRetry}>
            {t("routeError.retry")}
          </Button>
        }
      />
    </div>
  );
}

/**
 * Keeps one failing page from blanking the whole window: the error is shown in the page's place,
 * with the rest of the shell still usable, and "try again" renders the page anew.
 */
export class RouteErrorBoundary extends Component<{ children: ReactNode }, { failed: boolean; error: unknown }> {
  state: { failed: boolean; error: unknown } = { failed: false, error: null };

  // Anything can be thrown, a backend's error text (a plain string) included.
  static getDerivedStateFromError(error: unknown) {
    return { failed: true, error };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("page failed", error, info.componentStack);
  }

  render() {
    if (this.state.failed)
      return (
        <RouteErrorNotice
          message={errorText(this.state.error)}
          onRetry={() => this.setState({ failed: false, error: null })}
        />
      );
    return this.props.children;
  }
}
